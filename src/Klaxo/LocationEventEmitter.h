#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/script/ScriptModule.h"

namespace klaxo {

// The event-emitter module through which the location engine reaches the
// script ("onTrackingEventComplete"). The host creates it when the script
// loads; the newest one takes over.
class ScriptLocationEventEmitter : public platform::ScriptModule {
 public:
  static std::string moduleName() { return ""; }

  ScriptLocationEventEmitter();
  void initialize() override;
  std::vector<std::string> supportedEvents() const override { return {"onTrackingEventComplete"}; }

  void emit(const std::string& name, const nlohmann::json& body) { sendEvent(name, body); }
};

// How the engine sends events to the script without knowing the host: through
// whichever emitter module exists now.
// Thread safety: every method may be called from any thread.
class LocationEventEmitter {
 public:
  static std::shared_ptr<LocationEventEmitter> sharedInstance();

  // Sends the event through the current emitter; with none (the script has
  // not created one yet) the event is dropped with a log line.
  void dispatch(const std::string& name, const std::optional<nlohmann::json>& body);

  void setCurrentEmitter(std::shared_ptr<ScriptLocationEventEmitter> emitter);
  std::shared_ptr<ScriptLocationEventEmitter> currentEmitter() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<ScriptLocationEventEmitter> current_;
};

}  // namespace klaxo
