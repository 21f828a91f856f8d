#pragma once

#include <filesystem>
#include <mutex>

#include "platform/MemoryUserDefaults.h"

namespace klaxo::platform::linux_adapter {

// The user-defaults domain as one JSON object file, cached in memory.
// synchronize() writes it durably (temporary file, fsync, rename); a crash
// leaves the old or the new complete file. A file that cannot be read as a
// JSON object at start is moved aside (kept), logged, and the store starts
// empty.
class JsonFileUserDefaults : public MemoryUserDefaults {
 public:
  explicit JsonFileUserDefaults(std::filesystem::path path);

  bool synchronize() override;
  const std::filesystem::path& path() const { return path_; }

 private:
  static nlohmann::json load(const std::filesystem::path& path);
  static void removeStaleTemporaries(const std::filesystem::path& path);
  static void moveAside(const std::filesystem::path& path, const std::string& reason);

  std::filesystem::path path_;
  std::mutex writeMutex_;
  std::uint64_t savedChanges_ = 0;
};

}  // namespace klaxo::platform::linux_adapter
