#include "modules/ScriptLocationEventEmitter.h"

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

KLAXO_REGISTER_SCRIPT_MODULE(ScriptLocationEventEmitter)

}  // namespace klaxo
