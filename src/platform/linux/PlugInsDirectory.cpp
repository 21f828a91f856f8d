/*
 * Picks the plug-ins folder: defaultPlugInsDirectory gathers the environment variable and the
 * running executable's folder, and choosePlugInsDirectory decides from these alone, without
 * touching the file system.
 */
#include "platform/linux/PlugInsDirectory.h"

#include <cstdlib>
#include <system_error>

namespace klaxo::platform::linux_adapter {

std::filesystem::path choosePlugInsDirectory(const char* environment,
                                             const std::optional<std::filesystem::path>& executableDirectory) {
  if (environment != nullptr && *environment != '\0') return environment;
  if (!executableDirectory) return KLAXO_PLUGINS_FROM_EXECUTABLE;
  // Any ".." is folded by text only; symbolic links are not resolved.
  return (*executableDirectory / KLAXO_PLUGINS_FROM_EXECUTABLE).lexically_normal();
}

std::filesystem::path defaultPlugInsDirectory() {
  std::error_code error;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  std::optional<std::filesystem::path> directory;
  if (!error) directory = executable.parent_path();
  return choosePlugInsDirectory(std::getenv("KLAXO_PLUGINS_DIR"), directory);
}

}  // namespace klaxo::platform::linux_adapter
