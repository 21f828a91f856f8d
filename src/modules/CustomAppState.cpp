/*
 * Turns two application notifications into one script event, so the script can follow whether the
 * app is active. Starting to observe sets a flag and subscribes one handler per notification; each
 * handler logs the change and sends the event only while the flag is set. Stopping and destruction
 * end in the same removal, which finds nothing to do the second time.
 */
#include "modules/CustomAppState.h"

#include "platform/Env.h"
#include "platform/logging/Logging.h"

namespace klaxo {

CustomAppState::~CustomAppState() { removeSubscriptions(); }

void CustomAppState::startObserving() {
  hasListeners_ = true;
  auto& center = *platform::Env::current().notificationCenter;
  // The observers hold the module weakly, so a subscription does not keep it alive and a
  // notification that arrives after its destruction does nothing.
  std::weak_ptr<ScriptModule> weak = weak_from_this();
  auto forward = [weak](void (CustomAppState::*handler)()) {
    return [weak, handler](const std::string&, const nlohmann::json&) {
      if (auto self = std::static_pointer_cast<CustomAppState>(weak.lock())) (self.get()->*handler)();
    };
  };
  std::lock_guard lock(mutex_);
  // The script may ask again while observing: one subscription each is enough.
  if (!subscriptions_.empty()) return;
  subscriptions_.push_back(
      center.addObserver(kApplicationDidBecomeActive, forward(&CustomAppState::applicationDidBecomeActive)));
  subscriptions_.push_back(
      center.addObserver(kApplicationDidResignActive, forward(&CustomAppState::applicationDidResignActive)));
}

void CustomAppState::stopObserving() {
  hasListeners_ = false;
  removeSubscriptions();
}

void CustomAppState::removeSubscriptions() {
  std::vector<platform::NotificationCenter::Token> tokens;
  {
    std::lock_guard lock(mutex_);
    // Swapping the tokens out under the lock lets removeObserver run without holding it, and
    // leaves the list empty so that a later startObserving subscribes again.
    tokens.swap(subscriptions_);
  }
  if (tokens.empty()) return;
  auto env = platform::Env::installed();
  if (!env) return;
  for (auto token : tokens) env->notificationCenter->removeObserver(token);
}

void CustomAppState::applicationDidBecomeActive() {
  Log::info("Application goes into foreground.");
  if (hasListeners_) sendEvent("appStateDidChange", "active");
}

void CustomAppState::applicationDidResignActive() {
  Log::info("Application goes into background.");
  if (hasListeners_) sendEvent("appStateDidChange", "background");
}

KLAXO_REGISTER_SCRIPT_MODULE(CustomAppState)

}  // namespace klaxo
