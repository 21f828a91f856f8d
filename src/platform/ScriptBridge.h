#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/Scheduler.h"
#include "platform/ScriptModule.h"
#include "platform/UserDefaults.h"

namespace klaxo::platform {

// The native half of the script host, independent of how messages travel:
// it creates the registered modules, answers the script's calls on each
// module's serial queue, counts observation, mirrors the settings domain and
// sends events. Messages are JSON objects; see docs/script-host.md.
// Thread safety: handleMessage may be called from any thread; outgoing
// messages are handed to the sink one at a time, in order.
class ScriptBridge : public std::enable_shared_from_this<ScriptBridge> {
 public:
  using Sink = std::function<void(const nlohmann::json& message)>;

  ScriptBridge(Scheduler& scheduler, UserDefaults& defaults, Sink sink);
  ~ScriptBridge();

  // Creates every registered module, reads their constants once and sends
  // the script the "init" message. Call on the main queue.
  void start();
  // Stops mirroring settings and detaches the modules; later messages are ignored.
  void stop();

  void handleLine(const std::string& line);
  void handleMessage(const nlohmann::json& message);

  std::shared_ptr<ScriptModule> module(const std::string& name) const;

 private:
  struct LoadedModule {
    std::shared_ptr<ScriptModule> instance;
    std::shared_ptr<Queue> queue;
  };
  class Context;

  void send(const nlohmann::json& message);
  void call(const nlohmann::json& message);
  void observe(const nlohmann::json& message);
  void setSettings(const nlohmann::json& message);
  void rejectCall(const nlohmann::json& id, const std::string& code, const std::string& message);

  Scheduler& scheduler_;
  UserDefaults& defaults_;
  Sink sink_;
  std::mutex sendMutex_;
  std::map<std::string, LoadedModule> modules_;
  std::atomic<bool> running_{false};
};

}  // namespace klaxo::platform
