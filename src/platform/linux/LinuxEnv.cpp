/*
 * Builds the set of platform services the desktop host runs on, then connects logging to them.
 * makeLinuxEnv comes first, because setUpLogging takes its clock, its log directory and any
 * preferences problem from the finished Env. Failing to open log files is not fatal: logging then
 * goes on with the OS log alone.
 */
#include "platform/linux/LinuxEnv.h"

#include <cstdlib>

#include "platform/linux/DirectoryFileSystem.h"
#include "platform/linux/FileKeychain.h"
#include "platform/linux/JsonFileUserDefaults.h"
#include "platform/linux/LinuxDevice.h"
#include "platform/linux/LogSinks.h"
#include "platform/linux/ProblemReport.h"
#include "platform/linux/ResourceBundle.h"
#include "platform/linux/SocketLoopbackListener.h"
#include "platform/linux/SqliteObjectStore.h"
#include "platform/linux/SystemBrowserLauncher.h"
#include "platform/linux/SystemClock.h"
#include "platform/logging/Logging.h"
#include "records/KlaxoMobileModel.h"

namespace klaxo::platform::linux_adapter {

LinuxEnv makeLinuxEnv(const LinuxEnvOptions& options) {
  LinuxEnv made;
  // The same scheduler is handed out twice: inside Env for general use, and in its concrete type
  // for the host.
  made.scheduler = std::make_shared<AsioScheduler>();
  auto env = std::make_shared<Env>();
  env->clock = std::make_shared<SystemClock>();
  env->scheduler = made.scheduler;
  auto fileSystem = std::make_shared<DirectoryFileSystem>(options.dataDirectory);
  env->fileSystem = fileSystem;
  env->userDefaults =
      std::make_shared<JsonFileUserDefaults>(fileSystem->dataDirectory() / "Preferences" / "klaxo.json");
  env->bundle = std::make_shared<ResourceBundle>(options.resourcesDirectory);
  // Added at Documents/KlaxoMobile.sqlite by the REST client's set-up.
  env->objectStore = std::make_shared<SqliteObjectStore>(klaxoMobileModel());
  env->keychain = std::make_shared<FileKeychain>(fileSystem->dataDirectory() / "Keychain");
  env->device = std::make_shared<LinuxDevice>();
  // getenv gives null for an unset variable, from which no std::string may be built, so that case
  // becomes nullopt.
  const char* browser = std::getenv("BROWSER");
  env->browserLauncher =
      std::make_shared<SystemBrowserLauncher>(browser ? std::optional<std::string>(browser) : std::nullopt);
  env->loopbackListeners = std::make_shared<SocketLoopbackListenerFactory>();
  env->settings = options.settings;
  made.env = env;
  return made;
}

void setUpLogging(const Env& env) {
  setUpLogging(env, env.fileSystem->documentsDirectory() / "Logs", kLogFileMaxCount);
}

void setUpLogging(const Env& env, const std::filesystem::path& directory, std::size_t maxFiles) {
  // The lambda holds its own reference to the clock, so log lines can still be stamped after this
  // Env is gone.
  auto clock = env.clock;
  Logging::shared().setClock([clock] { return clock->now(); });
  auto osLog = makeOsLogSink();
  auto files = tryLogFileSink(directory, maxFiles);
  if (auto* sink = std::get_if<spdlog::sink_ptr>(&files)) {
    Logging::shared().setSinks({osLog, *sink});
  } else {
    // Commands that need no files must still work, so this is no reason to stop.
    Logging::shared().setSinks({osLog});
    // Logged only after the OS sink is set, so that the message has somewhere to go. In this
    // branch files holds the reason text instead of a sink.
    Log::error("Cannot keep log files in " + directory.string() + " (" + std::get<std::string>(files) +
               "); logging only to the journal or stderr.");
  }
  // The preferences were read before there was a log to tell.
  if (auto* preferences = dynamic_cast<const JsonFileUserDefaults*>(env.userDefaults.get())) {
    // Env may carry another kind of preferences store; the cast then gives null and there is
    // nothing to report.
    if (preferences->loadProblem()) reportProblem(*preferences->loadProblem());
  }
}

}  // namespace klaxo::platform::linux_adapter
