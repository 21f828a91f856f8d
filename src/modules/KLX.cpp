#include "modules/KLX.h"

#include "base/SharedInstance.h"
#include "pembra/Rest/OAuth/OAuth2Utils.h"
#include "platform/Env.h"
#include "platform/logging/Logging.h"

namespace klaxo {
namespace {

// The module the script host made; the host owns it.
SharedInstance<KLX, std::weak_ptr<KLX>>& sharedSlot() {
  static SharedInstance<KLX, std::weak_ptr<KLX>> instance;
  return instance;
}
// The level the script sets for the bridge's own messages.
struct BridgeLogLevel {
  std::atomic<unsigned> level{LogLevel::Info};
};
BridgeLogLevel& bridgeLevel() {
  static SharedInstance<BridgeLogLevel> instance;
  return *instance.get();
}
}  // namespace

KLX::KLX() {
  exportSessionMethods();
  exportDeviceMethods();
  exportTrackingMethods();
  exportSupportMethods();
  exportShellMethods();
}

std::shared_ptr<TokenRefreshGate> KLX::tokenRefreshGate() {
  static SharedInstance<TokenRefreshGate> instance([] {
    return std::make_shared<TokenRefreshGate>(
        [] { return &environment().scheduler->backgroundQueue(platform::QueuePriority::High); });
  });
  return instance.get();
}

void KLX::bridgeLog(LogKind kind, std::string text) {
  // Debug or verbose lines a person asked for at start show whatever level
  // the script set.
  Logging::shared().write(KLX::bridgeLogLevel() | (Log::level() & LogLevel::Detail), kind, std::move(text));
}

platform::Env& KLX::environment() { return platform::Env::current(); }

AppPreferences KLX::preferences() { return AppPreferences(environment()); }

platform::Queue& KLX::mainQueue() { return environment().scheduler->mainQueue(); }

void KLX::initialize() {
  sharedSlot().set(std::static_pointer_cast<KLX>(shared_from_this()));
  OAuth2Utils::setAuthorizationContextUpdatedHandler([] { KLX::onAuthorizationContextUpdated(); });
}

std::shared_ptr<KLX> KLX::sharedInstance() { return sharedSlot().get(); }

unsigned KLX::bridgeLogLevel() { return bridgeLevel().level.load(); }
void KLX::setBridgeLogLevel(unsigned level) { bridgeLevel().level.store(level); }

KLAXO_REGISTER_SCRIPT_MODULE(KLX)

}  // namespace klaxo
