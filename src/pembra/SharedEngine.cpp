/*
 * Keeps the process's one location engine behind a function-local static holder and wires the
 * engine's server interfaces to their REST implementations. The three accessors all go through
 * that holder, so an engine installed with set is the one they share.
 */
#include "pembra/SharedEngine.h"

#include "Klaxo/LocationProcessor.h"
#include "base/SharedInstance.h"
#include "pembra/Registration/DeviceRegistrar.h"
#include "pembra/Registration/DeviceRegistration.h"
#include "pembra/Rest/EngineServerAccess.h"
#include "platform/Env.h"

namespace klaxo {
namespace {

SharedInstance<LocationProcessor>& holder() {
  // Initialized on the first call, which C++ makes thread-safe. The factory reads the installed
  // Env when it runs, so that Env must be in place by then.
  static SharedInstance<LocationProcessor> instance([] {
    auto& env = platform::Env::current();
    return std::make_shared<LocationProcessor>(env, restEngineServers(env, DeviceRegistration::registrar()));
  });
  return instance;
}

}  // namespace

EngineServers restEngineServers(platform::Env& env, std::shared_ptr<PresenceServer> presence) {
  AppPreferences preferences(env);
  return EngineServers{.areas = std::make_shared<RestAreaServer>(preferences),
                       .presence = std::move(presence),
                       .tracking = std::make_shared<RestTrackingServer>(preferences)};
}

std::shared_ptr<LocationProcessor> SharedEngine::get() { return holder().get(); }

std::shared_ptr<LocationProcessor> SharedEngine::existing() { return holder().current(); }

void SharedEngine::set(std::shared_ptr<LocationProcessor> engine) { holder().set(std::move(engine)); }

}  // namespace klaxo
