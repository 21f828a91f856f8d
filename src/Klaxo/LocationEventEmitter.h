#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace klaxo {

// Where the engine's events for the script end up: the script's emitter
// module, which the script host makes.
class ScriptEventSink {
 public:
  virtual ~ScriptEventSink() = default;
  virtual void emit(const std::string& name, const nlohmann::json& body) = 0;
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

  // The newest emitter module takes over.
  void setCurrentEmitter(std::shared_ptr<ScriptEventSink> emitter);
  std::shared_ptr<ScriptEventSink> currentEmitter() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<ScriptEventSink> current_;
};

}  // namespace klaxo
