#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/FileDescriptor.h"

namespace klaxo::host {

// An exclusive lock on a data directory, held for the life of the object, so
// that two processes never change one at the same time. Taken before
// anything else in the directory is read, cleaned up or written.
class InstanceLock {
 public:
  // Creates the data directory (mode 0700) when it is missing. Error text
  // when another process holds the lock or the directory cannot be used.
  std::optional<std::string> acquire(const std::filesystem::path& dataDirectory);

 private:
  FileDescriptor fd_;
};

}  // namespace klaxo::host
