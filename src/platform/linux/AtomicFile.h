#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace klaxo::platform::linux_adapter {

// Writes contents to path so that a crash at any moment leaves either the old
// or the new complete file: a temporary file in the same directory, fsync,
// rename over the target, fsync of the directory. Returns an error text on
// failure (the target is then unchanged).
std::optional<std::string> writeFileAtomically(const std::filesystem::path& path, std::string_view contents,
                                               mode_t mode = 0644);

// Reads a whole file; none when it cannot be opened or read.
std::optional<std::string> readWholeFile(const std::filesystem::path& path);

}  // namespace klaxo::platform::linux_adapter
