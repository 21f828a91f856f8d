#pragma once

#include "platform/FileSystem.h"

namespace klaxo::platform::linux_adapter {

// The application's directories below one data directory:
// Documents/, Preferences/, Keychain/ and tmp/.
class DirectoryFileSystem : public FileSystem {
 public:
  // Creates the data and documents directories when missing (mode 0700).
  explicit DirectoryFileSystem(std::filesystem::path dataDirectory);

  std::filesystem::path dataDirectory() const override { return data_; }
  std::filesystem::path documentsDirectory() const override { return data_ / "Documents"; }
  std::filesystem::path temporaryDirectory() const override { return data_ / "tmp"; }

  // $XDG_DATA_HOME/klaxo, or ~/.local/share/klaxo.
  static std::filesystem::path defaultDataDirectory();

 private:
  std::filesystem::path data_;
};

}  // namespace klaxo::platform::linux_adapter
