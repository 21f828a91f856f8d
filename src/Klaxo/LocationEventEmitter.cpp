#include "Klaxo/LocationEventEmitter.h"

#include "base/SharedInstance.h"
#include "platform/logging/Logging.h"

namespace klaxo {

ScriptLocationEventEmitter::ScriptLocationEventEmitter() {
  // Exported for the script's emitter set-up; nothing of it reaches the script.
  exportMethod(
      "supportedEvents", {},
      [](const nlohmann::json&, const platform::Resolve& resolve, const platform::Reject&) { resolve(nullptr); });
}

void ScriptLocationEventEmitter::initialize() {
  LocationEventEmitter::sharedInstance()->setCurrentEmitter(
      std::static_pointer_cast<ScriptLocationEventEmitter>(shared_from_this()));
}

std::shared_ptr<LocationEventEmitter> LocationEventEmitter::sharedInstance() {
  static SharedInstance<LocationEventEmitter> instance;
  return instance.get();
}

void LocationEventEmitter::setCurrentEmitter(std::shared_ptr<ScriptLocationEventEmitter> emitter) {
  std::lock_guard lock(mutex_);
  current_ = std::move(emitter);
}

std::shared_ptr<ScriptLocationEventEmitter> LocationEventEmitter::currentEmitter() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void LocationEventEmitter::dispatch(const std::string& name, const std::optional<nlohmann::json>& body) {
  auto emitter = currentEmitter();
  if (!emitter) {
    Log::info("Event " + name + " dropped: the script has no location event emitter yet.");
    return;
  }
  emitter->emit(name, body ? *body : nlohmann::json(nullptr));
}

KLAXO_REGISTER_SCRIPT_MODULE(ScriptLocationEventEmitter)

}  // namespace klaxo
