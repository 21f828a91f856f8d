#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace klaxo::host {

// An exclusive lock on a data directory, held for the life of the object, so
// that two hosts never share one.
class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Error text when another process holds the lock.
  std::optional<std::string> acquire(const std::filesystem::path& dataDirectory);

 private:
  int fd_ = -1;
};

}  // namespace klaxo::host
