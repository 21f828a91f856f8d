#pragma once

#include <string>
#include <vector>

#include "Klaxo/LocationEventEmitter.h"
#include "platform/script/ScriptModule.h"

namespace klaxo {

// The event-emitter module through which the location engine reaches the
// script ("onTrackingEventComplete"). The host creates it when the script
// loads; the newest one takes over.
class ScriptLocationEventEmitter : public platform::ScriptModule, public ScriptEventSink {
 public:
  static std::string moduleName() { return ""; }

  ScriptLocationEventEmitter();
  void initialize() override;
  std::vector<std::string> supportedEvents() const override { return {"onTrackingEventComplete"}; }

  void emit(const std::string& name, const nlohmann::json& body) override { sendEvent(name, body); }
};

}  // namespace klaxo
