/*
 * Builds an Env for tests from manual time, in-memory stores and a real file system adapter rooted
 * in a temporary directory, then installs it globally. Tearing it down first resets the shared
 * instances, then uninstalls the Env, and the directory goes after the other members.
 */
#include "env/FakeEnv.h"

#include <cstdlib>
#include <random>

#include "base/SharedInstance.h"
#include "platform/linux/DirectoryFileSystem.h"
#include "platform/linux/ResourceBundle.h"
#include "platform/linux/SqliteObjectStore.h"
#include "platform/memory/FixedDevice.h"
#include "platform/memory/MemoryKeychain.h"
#include "records/KlaxoMobileModel.h"

namespace klaxo::platform::fake {

TemporaryDirectory::TemporaryDirectory() {
  std::random_device random;
  auto base = std::filesystem::temp_directory_path();
  for (;;) {
    auto candidate = base / ("klaxo-test-" + std::to_string(random()));
    // create_directory returns false when the directory already exists, so a clash draws another
    // number; other failures throw and end the loop.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code error;
  // The overload with an error code reports a failed removal without throwing, which a destructor
  // must not do.
  std::filesystem::remove_all(path_, error);
}

std::filesystem::path projectResourcesDirectory() {
  // The environment variable wins over the path set by the build; the last resort is relative to
  // the working directory.
  if (const char* fromEnvironment = std::getenv("KLAXO_RESOURCES_DIR")) return fromEnvironment;
#ifdef KLAXO_TEST_RESOURCES_DIR
  return KLAXO_TEST_RESOURCES_DIR;
#else
  return "resources";
#endif
}

FakeEnv::FakeEnv()
    : clock_(std::make_shared<ManualClock>()),
      scheduler_(std::make_shared<ManualScheduler>(clock_)),
      defaults_(std::make_shared<MemoryUserDefaults>()),
      env_(std::make_shared<Env>()) {
  env_->clock = clock_;
  env_->scheduler = scheduler_;
  env_->userDefaults = defaults_;
  env_->fileSystem = std::make_shared<linux_adapter::DirectoryFileSystem>(directory_.path());
  env_->bundle = std::make_shared<linux_adapter::ResourceBundle>(projectResourcesDirectory());
  // A real SQLite store; callers add it at Documents/KlaxoMobile.sqlite.
  env_->objectStore = std::make_shared<linux_adapter::SqliteObjectStore>(klaxoMobileModel());
  env_->keychain = std::make_shared<MemoryKeychain>();
  env_->device = std::make_shared<FixedDevice>("Test Desktop", "Test OS 1.0");
  env_->settings.defaultApiHost = "api.klaxo.test";
  Env::install(env_);
}

FakeEnv::~FakeEnv() {
  // Every shared instance goes with the Env it took its services from.
  SharedInstanceRegistry::resetAllForTests();
  // With two FakeEnv objects alive, the older one must not uninstall the newer one's Env.
  if (Env::installed() == env_) Env::install(nullptr);
}

}  // namespace klaxo::platform::fake
