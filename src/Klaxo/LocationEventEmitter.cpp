/*
 * Forwards named events to whichever emitter is current, looked up anew for each event.
 */
#include "Klaxo/LocationEventEmitter.h"

#include "base/SharedInstance.h"
#include "platform/logging/Logging.h"

namespace klaxo {

std::shared_ptr<LocationEventEmitter> LocationEventEmitter::sharedInstance() {
  static SharedInstance<LocationEventEmitter> instance;
  return instance.get();
}

void LocationEventEmitter::setCurrentEmitter(std::shared_ptr<ScriptEventSink> emitter) {
  std::lock_guard lock(mutex_);
  current_ = std::move(emitter);
}

std::shared_ptr<ScriptEventSink> LocationEventEmitter::currentEmitter() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void LocationEventEmitter::dispatch(const std::string& name, const std::optional<nlohmann::json>& body) {
  // The copy keeps this emitter alive through emit even if another replaces it meanwhile, and emit
  // runs with the mutex released, so it may call back into this class.
  auto emitter = currentEmitter();
  if (!emitter) {
    Log::info("Event " + name + " dropped: the script has no location event emitter yet.");
    return;
  }
  emitter->emit(name, body ? *body : nlohmann::json(nullptr));
}

}  // namespace klaxo
