#include "AppGraph.h"

#include "Klaxo/LocationProcessor.h"
#include "pembra/LaunchSteps.h"
#include "pembra/Registration/DeviceRegistrar.h"
#include "pembra/Registration/LaunchHelper.h"
#include "pembra/Rest/OAuth/OAuth2Utils.h"
#include "pembra/SharedEngine.h"
#include "platform/Env.h"
#include "platform/script/PushNotificationModule.h"
#include "support/LogSubmitter.h"

namespace klaxo::host {
namespace {

std::shared_ptr<platform::PushNotificationModule> makeNotifications(platform::Env& env) {
  if (!env.userNotificationCenter || !env.application || !env.scheduler) return nullptr;
  return std::make_shared<platform::PushNotificationModule>(*env.userNotificationCenter, *env.application,
                                                            env.scheduler->mainQueue());
}

}  // namespace

AppGraph::AppGraph(platform::Env& env)
    : env_(env),
      authorization_(std::make_shared<OAuth2Utils>(env)),
      registrar_(std::make_shared<DeviceRegistrar>(env)),
      engine_(std::make_shared<LocationProcessor>(env, restEngineServers(env, registrar_))),
      supportSubmitter_(std::make_shared<LogSubmitter>(env)),
      notifications_(makeNotifications(env)) {
  // The store first: the engine and the sign-out read and reset it.
  LaunchSteps::openStore(env);
  OAuth2Utils::setSharedInstance(authorization_);
  LaunchHelper::setRegistrar(registrar_);
  SharedEngine::set(engine_);
  LogSubmitter::setSharedInstance(supportSubmitter_);
  platform::PushNotificationModule::setShared(notifications_);
}

AppGraph::~AppGraph() {
  platform::PushNotificationModule::setShared(nullptr);
  LogSubmitter::setSharedInstance(nullptr);
  SharedEngine::set(nullptr);
  LaunchHelper::setRegistrar(nullptr);
  OAuth2Utils::setSharedInstance(nullptr);
}

}  // namespace klaxo::host
