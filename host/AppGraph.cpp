#include "AppGraph.h"

#include "Klaxo/AoIDebugHelper.h"
#include "Klaxo/LocationProcessor.h"
#include "modules/PushNotificationModule.h"
#include "pembra/Registration/DeviceRegistrar.h"
#include "pembra/Registration/DeviceRegistration.h"
#include "pembra/Rest/OAuth/OAuth2Utils.h"
#include "pembra/SharedEngine.h"
#include "platform/Env.h"
#include "platform/ObjectStore.h"
#include "support/LogSubmitter.h"

namespace klaxo::host {
namespace {

std::shared_ptr<PushNotificationModule> makeNotifications(platform::Env& env) {
  if (!env.userNotificationCenter || !env.application || !env.scheduler) return nullptr;
  return std::make_shared<PushNotificationModule>(*env.userNotificationCenter, *env.application,
                                                  env.scheduler->mainQueue());
}

// The application's store, Documents/KlaxoMobile.sqlite. Its outcome is
// deliberately not examined: a store that cannot be opened or migrated leaves
// the application usable, the store reports the failure to the user itself,
// and later saves report it where it matters.
void openStore(platform::Env& env) {
  if (!env.objectStore || !env.fileSystem) return;
  (void)env.objectStore->addSQLiteStore(env.fileSystem->documentsDirectory() / "KlaxoMobile.sqlite");
}

}  // namespace

AppGraph::AppGraph(platform::Env& env)
    : env_(env),
      authorization_(std::make_shared<OAuth2Utils>(env)),
      registrar_(std::make_shared<DeviceRegistrar>(env)),
      engine_(std::make_shared<LocationProcessor>(env, restEngineServers(env, registrar_))),
      supportSubmitter_(std::make_shared<LogSubmitter>(env)),
      debugHelper_(std::make_shared<AoIDebugHelper>(env)),
      notifications_(makeNotifications(env)) {
  // The store first: the engine and the sign-out read and reset it.
  openStore(env);
  OAuth2Utils::setSharedInstance(authorization_);
  DeviceRegistration::setRegistrar(registrar_);
  SharedEngine::set(engine_);
  LogSubmitter::setSharedInstance(supportSubmitter_);
  AoIDebugHelper::setSharedHelper(debugHelper_);
  PushNotificationModule::setShared(notifications_);
}

AppGraph::~AppGraph() {
  PushNotificationModule::setShared(nullptr);
  AoIDebugHelper::setSharedHelper(nullptr);
  LogSubmitter::setSharedInstance(nullptr);
  SharedEngine::set(nullptr);
  DeviceRegistration::setRegistrar(nullptr);
  OAuth2Utils::setSharedInstance(nullptr);
}

}  // namespace klaxo::host
