#include "platform/linux/LogSinks.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#ifdef KLAXO_HAVE_SYSTEMD
#include <spdlog/sinks/systemd_sink.h>
#endif

#include <sys/stat.h>

#include <cstdio>

#include "platform/linux/PrivateFiles.h"

namespace klaxo::platform::linux_adapter {

std::filesystem::path currentLogFile(const std::filesystem::path& directory) { return directory / "klaxo.log"; }

spdlog::sink_ptr makeLogFileSink(const std::filesystem::path& directory, std::size_t maxFiles) {
  // A folder that cannot be made shows as spdlog's failure to open the file.
  makePrivateDirectory(directory);
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) makePrivateIfPresent(entry.path());
  // spdlog opens each file (the first and every one a rotation starts) with
  // fopen, which leaves the mode to the umask.
  spdlog::file_event_handlers handlers;
  handlers.after_open = [](const spdlog::filename_t&, std::FILE* file) { ::fchmod(::fileno(file), kPrivateFileMode); };
  // The rotating sink keeps the current file plus (max_files) older ones.
  auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
      currentLogFile(directory).string(), kLogFileMaxBytes, maxFiles > 0 ? maxFiles - 1 : 0, false, handlers);
  sink->set_formatter(
      std::make_unique<spdlog::pattern_formatter>("%Y/%m/%d %H:%M:%S:%e  %v", spdlog::pattern_time_type::utc));
  return sink;
}

std::variant<spdlog::sink_ptr, std::string> tryLogFileSink(const std::filesystem::path& directory,
                                                           std::size_t maxFiles) {
  if (auto error = makePrivateDirectory(directory)) return error.message();
  try {
    return makeLogFileSink(directory, maxFiles);
  } catch (const spdlog::spdlog_ex& failure) {
    return std::string(failure.what());
  }
}

spdlog::sink_ptr makeOsLogSink() {
#ifdef KLAXO_HAVE_SYSTEMD
  if (std::filesystem::exists("/run/systemd/journal/socket")) {
    auto sink = std::make_shared<spdlog::sinks::systemd_sink_mt>("klaxo");
    sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("%v"));
    return sink;
  }
#endif
  auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("%v"));
  return sink;
}

}  // namespace klaxo::platform::linux_adapter
