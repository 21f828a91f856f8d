#pragma once

#include <filesystem>
#include <optional>

namespace klaxo::platform::linux_adapter {

// The built-in plug-ins folder: lib/klaxo/PlugIns of an installed tree, found
// relative to bin/klaxo. The build tree repeats that layout beside host/klaxo,
// so the same rule finds the plug-ins built with it.

// The folder when the environment names none: the environment's
// KLAXO_PLUGINS_DIR when not empty, else the folder relative to the
// executable's directory, else (no executable found) the relative path alone.
std::filesystem::path choosePlugInsDirectory(const char* environment,
                                             const std::optional<std::filesystem::path>& executableDirectory);

// choosePlugInsDirectory for this process (/proc/self/exe).
std::filesystem::path defaultPlugInsDirectory();

}  // namespace klaxo::platform::linux_adapter
