#pragma once

#include <filesystem>
#include <mutex>

#include "platform/Keychain.h"

namespace klaxo::platform::linux_adapter {

// One file per item in a directory only the user can enter (0700), each file
// mode 0600 and written atomically. Item names are encoded so that no name
// can reach outside the directory. A new instance finishes the writes a kill
// interrupted (see recoverInterruptedWrites) and leaves no temporary behind.
class FileKeychain : public Keychain {
 public:
  explicit FileKeychain(std::filesystem::path directory);

  std::optional<std::string> read(const std::string& item) const override;
  bool write(const std::string& item, const std::string& data) override;
  bool remove(const std::string& item) override;

  std::filesystem::path pathOf(const std::string& item) const;

 private:
  std::filesystem::path directory_;
  mutable std::mutex mutex_;
};

}  // namespace klaxo::platform::linux_adapter
