#include "platform/linux/LinuxEnv.h"

#include "platform/linux/DirectoryFileSystem.h"
#include "platform/linux/FileKeychain.h"
#include "platform/linux/JsonFileUserDefaults.h"
#include "platform/linux/LogSinks.h"
#include "platform/linux/ResourceBundle.h"
#include "platform/linux/SqliteObjectStore.h"
#include "platform/linux/SystemClock.h"
#include "platform/logging/Logging.h"

namespace klaxo::platform::linux_adapter {

LinuxEnv makeLinuxEnv(const LinuxEnvOptions& options) {
  LinuxEnv made;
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
  env->objectStore = std::make_shared<SqliteObjectStore>();
  env->keychain = std::make_shared<FileKeychain>(fileSystem->dataDirectory() / "Keychain");
  env->settings = options.settings;
  made.env = env;
  return made;
}

void setUpLogging(const Env& env) {
  auto clock = env.clock;
  Logging::shared().setClock([clock] { return clock->now(); });
  Logging::shared().setSinks({makeOsLogSink(), makeLogFileSink(env.fileSystem->documentsDirectory() / "Logs")});
}

}  // namespace klaxo::platform::linux_adapter
