#pragma once

#include <filesystem>
#include <optional>

namespace klaxo::host {

// The directory of the running executable; none when /proc/self/exe cannot
// be read.
std::optional<std::filesystem::path> executableDirectory();

// Where an installed klaxo keeps its resources (share/klaxo/resources
// relative to bin/klaxo); none when the executable cannot be found.
std::optional<std::filesystem::path> installedResourcesDirectory();

// The resources a run uses without --resources: the environment's
// KLAXO_RESOURCES_DIR (when not empty), else the installed resources when
// they are there (they hold Info.plist), else the build tree's. The build tree
// has no installed resources, so it keeps using the sources' resources/.
std::filesystem::path chooseResourcesDirectory(const char* environment,
                                               const std::optional<std::filesystem::path>& installed,
                                               const std::filesystem::path& buildDefault);

// chooseResourcesDirectory for this process.
std::filesystem::path defaultResourcesDirectory();

}  // namespace klaxo::host
