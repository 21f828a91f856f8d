/*
 * Carries JSON messages between the script and the native modules. start() builds the modules and
 * describes them in one "init" message; after that, incoming messages are sorted by type into
 * method calls, observation changes and settings writes. Calls and observation changes are posted
 * to the module's own serial queue, while settings are written on the calling thread. Replies,
 * events and settings changes all leave through send(). running_ gates both directions, and
 * callbacks hold the bridge weakly, so late results are dropped after stop() or destruction.
 */
#include "platform/ScriptBridge.h"

#include "platform/logging/Logging.h"

namespace klaxo::platform {

// Given to a module so it can send events. The bridge owns the modules, so the reference back is
// weak; a shared one would form a cycle. On a first start, events sent from initialize() are
// dropped, because running_ is still false then.
class ScriptBridge::Context : public ScriptModuleContext {
 public:
  Context(std::weak_ptr<ScriptBridge> bridge, std::string module)
      : bridge_(std::move(bridge)), module_(std::move(module)) {}
  void sendEvent(const std::string& event, const nlohmann::json& body) override {
    auto bridge = bridge_.lock();
    if (!bridge || !bridge->running_) {
      Log::info("Event " + event + " of " + module_ + " dropped: the script host is not running.");
      return;
    }
    bridge->send({{"type", "event"}, {"module", module_}, {"event", event}, {"body", body}});
  }

 private:
  std::weak_ptr<ScriptBridge> bridge_;
  std::string module_;
};

ScriptBridge::ScriptBridge(Scheduler& scheduler, UserDefaults& defaults, Sink sink)
    : scheduler_(scheduler), defaults_(defaults), sink_(std::move(sink)) {}

// Uses defaults_, so the settings object must outlive the bridge.
ScriptBridge::~ScriptBridge() { defaults_.setChangeObserver(nullptr); }

void ScriptBridge::start() {
  nlohmann::json described = nlohmann::json::object();
  for (const auto& registration : ScriptModuleRegistry::registrations()) {
    LoadedModule loaded{registration.create(), scheduler_.makeSerialQueue("module." + registration.name)};
    // Attached before initialize(), so the module already has its context there. weak_from_this()
    // needs the bridge to be owned by a shared_ptr; otherwise the weak pointer is empty and every
    // event is dropped.
    loaded.instance->attach(std::make_shared<Context>(weak_from_this(), registration.name));
    loaded.instance->initialize();
    nlohmann::json methods = nlohmann::json::object();
    for (const auto& [name, method] : loaded.instance->exportedMethods()) methods[name] = method.argumentCount;
    described[registration.name] = {{"constants", loaded.instance->constantsToExport()}, {"methods", methods}};
    modules_[registration.name] = std::move(loaded);
  }
  // Set after the loop: until then handleMessage returns early, so on a first start no other
  // thread reads modules_ while it is being filled.
  running_ = true;
  // Mirror every later change of the domain to the script's settings cache.
  std::weak_ptr<ScriptBridge> weak = weak_from_this();
  // A removed key is sent as null: removing "a" gives changes {"a": null}.
  defaults_.setChangeObserver([weak](const std::string& key, const std::optional<nlohmann::json>& value) {
    if (auto bridge = weak.lock(); bridge && bridge->running_) {
      bridge->send({{"type", "settings"}, {"changes", {{key, value ? *value : nlohmann::json(nullptr)}}}});
    }
  });
  send({{"type", "init"}, {"modules", described}, {"settings", defaults_.dictionary()}});
}

void ScriptBridge::stop() {
  // Cleared first, so new messages are ignored before the modules lose their contexts. The modules
  // stay in the map, and module() still finds them.
  running_ = false;
  defaults_.setChangeObserver(nullptr);
  for (auto& [name, loaded] : modules_) loaded.instance->attach(nullptr);
}

std::shared_ptr<ScriptModule> ScriptBridge::module(const std::string& name) const {
  auto found = modules_.find(name);
  return found == modules_.end() ? nullptr : found->second.instance;
}

void ScriptBridge::send(const nlohmann::json& message) {
  // Held while the sink runs, which keeps messages whole and in order. The mutex is not recursive,
  // so a sink must not cause another send on the same thread.
  std::lock_guard lock(sendMutex_);
  sink_(message);
}

void ScriptBridge::handleLine(const std::string& line) {
  // With false as the last argument, bad JSON gives a discarded value instead of an exception.
  auto message = nlohmann::json::parse(line, nullptr, false);
  if (message.is_discarded() || !message.is_object()) {
    Log::error("Script host: ignoring a message that is not a JSON object: " + line.substr(0, 200));
    return;
  }
  handleMessage(message);
}

void ScriptBridge::handleMessage(const nlohmann::json& message) {
  if (!running_) return;
  auto type = message.value("type", std::string());
  if (type == "call") {
    call(message);
  } else if (type == "observe") {
    observe(message);
  } else if (type == "settings.set") {
    setSettings(message);
  } else {
    Log::error("Script host: unknown message type \"" + type + "\".");
    if (message.contains("id")) rejectCall(message["id"], "E_BAD_MESSAGE", "Unknown message type \"" + type + "\".");
  }
}

void ScriptBridge::rejectCall(const nlohmann::json& id, const std::string& code, const std::string& text) {
  send({{"type", "reject"},
        {"id", id},
        {"code", code},
        {"message", text},
        {"error", {{"domain", "klaxo.host"}, {"code", 0}, {"userInfo", nlohmann::json::object()}}}});
}

// Module, method and argument count are checked on the calling thread, so those rejections are
// sent without waiting for the module's queue. Calls to one module run in the order posted;
// different modules may overlap.
void ScriptBridge::call(const nlohmann::json& message) {
  auto id = message.value("id", nlohmann::json());
  auto moduleName = message.value("module", std::string());
  auto methodName = message.value("method", std::string());
  auto found = modules_.find(moduleName);
  if (found == modules_.end()) {
    return rejectCall(id, "E_UNKNOWN_MODULE", "There is no native module named \"" + moduleName + "\".");
  }
  auto& methods = found->second.instance->exportedMethods();
  auto method = methods.find(methodName);
  if (method == methods.end()) {
    return rejectCall(id, "E_UNKNOWN_METHOD", moduleName + " has no method \"" + methodName + "\".");
  }
  // Missing args count as an empty list: fine for a method taking 0, rejected as "called with 0"
  // for one taking 2.
  auto arguments = message.value("args", nlohmann::json::array());
  if (!arguments.is_array() || arguments.size() != method->second.argumentCount) {
    return rejectCall(id, "E_ARGUMENT_COUNT",
                      moduleName + "." + methodName + " takes " + std::to_string(method->second.argumentCount) +
                          " argument(s) but was called with " +
                          std::to_string(arguments.is_array() ? arguments.size() : 1) + ".");
  }
  std::weak_ptr<ScriptBridge> weak = weak_from_this();
  auto label = moduleName + "." + methodName;
  // The id is added here so the script can match the settlement to its call.
  auto [resolve, reject] = PromiseSettler::make(label, [weak, id](nlohmann::json settled) {
    if (auto bridge = weak.lock(); bridge && bridge->running_) {
      settled["id"] = id;
      bridge->send(settled);
    }
  });
  auto body = method->second.body;
  // Structured bindings are captured by name only since C++20; spelled out for every compiler.
  found->second.queue->post([body, arguments, resolve = resolve, reject = reject, label] {
    try {
      body(arguments, resolve, reject);
    } catch (const std::exception& error) {
      // Methods without a guard of their own: a failure must still settle.
      Log::error("Native method " + label + " failed: " + error.what());
      reject("E_NATIVE_FAILURE", std::string(label) + " failed: " + error.what(), ScriptError{"klaxo.host", 0, {}});
    }
  });
}

void ScriptBridge::observe(const nlohmann::json& message) {
  auto found = modules_.find(message.value("module", std::string()));
  if (found == modules_.end()) return;
  bool listening = message.value("listening", false);
  auto instance = found->second.instance;
  // Sharing the calls' queue keeps observation changes in order with them. The captured instance
  // keeps the module alive until the task has run.
  found->second.queue->post([instance, listening] {
    if (listening) {
      instance->startObserving();
    } else {
      instance->stopObserving();
    }
  });
}

// Merges rather than replaces: {"a": 1, "b": null} sets a, removes b and leaves other keys alone.
void ScriptBridge::setSettings(const nlohmann::json& message) {
  auto values = message.value("values", nlohmann::json::object());
  if (!values.is_object()) return;
  for (const auto& [key, value] : values.items()) {
    if (value.is_null()) {
      defaults_.remove(key);
    } else {
      defaults_.set(key, value);
    }
  }
  // No save here: the store writes changes by itself, off the thread that
  // reads the script's messages.
}

}  // namespace klaxo::platform
