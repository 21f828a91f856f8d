#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/Scheduler.h"
#include "platform/UserDefaults.h"
#include "platform/script/ScriptModule.h"

namespace klaxo::platform {

// The native half of the script host, independent of how messages travel:
// it creates the registered modules, answers the script's calls on each
// module's serial queue, counts observation, mirrors the settings domain and
// sends events. Messages are JSON objects; see docs/script-host.md.
// Everything from the script is checked: a message with a missing or wrongly
// typed field, or beyond a bound below, is logged and dropped, or rejected
// when it carries a usable call id.
// Thread safety: handleLine and handleMessage may be called from any thread;
// outgoing messages are handed to the sink one at a time, in order.
class ScriptBridge : public std::enable_shared_from_this<ScriptBridge> {
 public:
  using Sink = std::function<void(const nlohmann::json& message)>;

  // Bounds on what the script sends (docs/script-host.md states them).
  // One line: a longer one is dropped by the line reader.
  static constexpr std::size_t kMaxLineBytes = std::size_t{16} * 1024 * 1024;
  // Containers nested in one message, the message object itself included.
  static constexpr std::size_t kMaxNesting = 64;
  // One setting, key and compact JSON value, either way across the bridge.
  static constexpr std::size_t kMaxSettingBytes = std::size_t{1024} * 1024;
  // The domain reaches the script in pieces of about this size (one larger
  // setting travels alone).
  static constexpr std::size_t kSettingsPieceBytes = std::size_t{256} * 1024;

  // Serves the modules registered at program load, or the ones given.
  ScriptBridge(Scheduler& scheduler, UserDefaults& defaults, Sink sink,
               std::vector<ScriptModuleRegistry::Registration> modules = ScriptModuleRegistry::registrations());
  ~ScriptBridge();

  // Creates every registered module, reads their constants once and sends
  // the script the "init" message with the first piece of the settings
  // domain; the script asks for the others. Call on the main queue.
  void start();
  // Stops mirroring settings and detaches the modules; later messages are ignored.
  void stop();

  // One line from the script, without its newline.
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
  void dispatch(const nlohmann::json& message);
  void call(const nlohmann::json& message);
  void observe(const nlohmann::json& message);
  void setSettings(const nlohmann::json& message);
  void sendSettingsPiece();
  void mirrorChange(const std::string& key, const std::optional<nlohmann::json>& value);
  void resynchronizeSetting(const std::string& key);
  nlohmann::json takeSettingsPiece();
  // Logs a message that cannot be carried out; rejects it when it has a usable id.
  void refuse(const nlohmann::json& message, const std::string& code, const std::string& text);
  void rejectCall(const nlohmann::json& id, const std::string& code, const std::string& message);

  Scheduler& scheduler_;
  UserDefaults& defaults_;
  Sink sink_;
  std::mutex sendMutex_;
  std::vector<ScriptModuleRegistry::Registration> registrations_;
  std::map<std::string, LoadedModule> modules_;
  std::atomic<bool> running_{false};
  // Orders everything sent about settings, so that a native change is never
  // overtaken by an older value from the start-up snapshot.
  std::mutex settingsMutex_;
  // The part of the start-up snapshot the script has not asked for yet.
  nlohmann::json pendingSettings_ = nlohmann::json::object();
};

}  // namespace klaxo::platform
