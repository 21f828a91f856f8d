#include "platform/linux/DirectoryFileSystem.h"

#include <cstdlib>

namespace klaxo::platform::linux_adapter {

DirectoryFileSystem::DirectoryFileSystem(std::filesystem::path dataDirectory) : data_(std::move(dataDirectory)) {
  std::error_code error;
  for (const auto& directory : {data_, documentsDirectory(), temporaryDirectory()}) {
    if (std::filesystem::create_directories(directory, error)) {
      std::filesystem::permissions(directory, std::filesystem::perms::owner_all, error);
    }
  }
}

std::filesystem::path DirectoryFileSystem::defaultDataDirectory() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg != '\0') {
    return std::filesystem::path(xdg) / "klaxo";
  }
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : ".") / ".local" / "share" / "klaxo";
}

}  // namespace klaxo::platform::linux_adapter
