#pragma once

#include <spdlog/sinks/sink.h>

#include <filesystem>
#include <string>
#include <variant>

namespace klaxo::platform::linux_adapter {

constexpr std::size_t kLogFileMaxBytes = 1048576;
constexpr std::size_t kLogFileMaxCount = 2;

// Rotating log files in directory: lines "yyyy/MM/dd HH:mm:ss:SSS  message"
// in UTC; a file is rolled at kLogFileMaxBytes and at most kLogFileMaxCount
// files exist (maxFiles when given). The directory is created when missing.
spdlog::sink_ptr makeLogFileSink(const std::filesystem::path& directory, std::size_t maxFiles = kLogFileMaxCount);
// The same, or why the files cannot be kept there (a read-only directory, a
// file where the directory should be).
std::variant<spdlog::sink_ptr, std::string> tryLogFileSink(const std::filesystem::path& directory,
                                                           std::size_t maxFiles = kLogFileMaxCount);

// The OS log: the systemd journal when it runs, otherwise stderr. One entry
// per message, the message text only.
spdlog::sink_ptr makeOsLogSink();

// The log file names, newest first, as the file sink writes them.
std::filesystem::path currentLogFile(const std::filesystem::path& directory);

}  // namespace klaxo::platform::linux_adapter
