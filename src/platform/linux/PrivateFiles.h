#pragma once

#include <sys/types.h>

#include <filesystem>
#include <system_error>

namespace klaxo::platform::linux_adapter {

// The data directory is the user's alone: its folders are 0700 and its files
// 0600 whatever the process's umask, which only ever narrows the mode a
// creating call asks for (and may narrow it too far or not far enough).
inline constexpr mode_t kPrivateDirectoryMode = 0700;
inline constexpr mode_t kPrivateFileMode = 0600;

// Creates directory and its missing parents as private folders, and makes
// directory itself private when it existed already.
std::error_code makePrivateDirectory(const std::filesystem::path& directory);

// Creates the missing folders of directory as private ones; existing ones
// keep their mode.
std::error_code createMissingPrivateDirectories(const std::filesystem::path& directory);

// Makes an existing file private; nothing when there is no such file.
void makePrivateIfPresent(const std::filesystem::path& file);

}  // namespace klaxo::platform::linux_adapter
