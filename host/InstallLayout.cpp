/*
 * Finds the resources directory, and the installed layout it may come from, by starting at the
 * running executable's own path, so an installed tree can be moved as a whole.
 */
#include "InstallLayout.h"

#include <cstdlib>
#include <system_error>

namespace klaxo::host {

std::optional<std::filesystem::path> executableDirectory() {
  std::error_code error;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return executable.parent_path();
}

std::optional<std::filesystem::path> installedResourcesDirectory() {
  auto directory = executableDirectory();
  if (!directory) return std::nullopt;
  // Resolved as text alone, without touching the disk: from /usr/bin, a relative
  // ../share/klaxo/resources gives /usr/share/klaxo/resources.
  return (*directory / KLAXO_RESOURCES_FROM_EXECUTABLE).lexically_normal();
}

std::filesystem::path chooseResourcesDirectory(const char* environment,
                                               const std::optional<std::filesystem::path>& installed,
                                               const std::filesystem::path& buildDefault) {
  if (environment != nullptr && *environment != '\0') return environment;
  std::error_code error;
  // The overload with an error code makes an unreadable path count as not installed instead of
  // throwing.
  if (installed && std::filesystem::is_regular_file(*installed / "Info.plist", error)) return *installed;
  return buildDefault;
}

std::filesystem::path defaultResourcesDirectory() {
  return chooseResourcesDirectory(std::getenv("KLAXO_RESOURCES_DIR"), installedResourcesDirectory(),
                                  KLAXO_BUILD_RESOURCES_DIR);
}

}  // namespace klaxo::host
