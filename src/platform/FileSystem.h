#pragma once

#include <filesystem>

namespace klaxo::platform {

// The application's directories. The data directory holds Documents/,
// Preferences/ and Keychain/.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual std::filesystem::path dataDirectory() const = 0;
  virtual std::filesystem::path documentsDirectory() const = 0;
  virtual std::filesystem::path temporaryDirectory() const = 0;
};

}  // namespace klaxo::platform
