#pragma once

#include <filesystem>
#include <memory>

#include "platform/Env.h"
#include "platform/linux/AsioScheduler.h"

namespace klaxo::platform::linux_adapter {

struct LinuxEnvOptions {
  std::filesystem::path dataDirectory;
  std::filesystem::path resourcesDirectory;
  BuildSettings settings;
};

// The Env of the desktop host: system clock, Asio queues, the preferences
// file, the data directory and the resources directory.
struct LinuxEnv {
  std::shared_ptr<Env> env;
  std::shared_ptr<AsioScheduler> scheduler;
};
LinuxEnv makeLinuxEnv(const LinuxEnvOptions& options);

// Sets up the logging sinks: the OS log and the rotating files in
// Documents/Logs of the data directory. When the files cannot be kept there,
// the OS log alone, which gets one error line saying so. Then reports what
// went wrong while the Env was made (a preferences file moved aside).
void setUpLogging(const Env& env);
// The same with the log files in directory, at most maxFiles of them.
void setUpLogging(const Env& env, const std::filesystem::path& directory, std::size_t maxFiles);

}  // namespace klaxo::platform::linux_adapter
