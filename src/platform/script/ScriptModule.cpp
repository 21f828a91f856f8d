/*
 * Settles script promises, forwards module events and keeps the list of registered modules.
 * PromiseSettler::make gives a method two callbacks that share one settler; claim lets a single
 * outcome through to the sink, and the destructor rejects if none came. Events go through the
 * context the host attached. The registry is one mutex-guarded list for the whole process.
 */
#include "platform/script/ScriptModule.h"

#include "platform/logging/Logging.h"

namespace klaxo::platform {
namespace {
std::mutex& registryMutex() {
  static std::mutex mutex;
  return mutex;
}
// Being local to the function, the list is built on first use, so registrations that run during
// static initialization work whatever the order of the source files.
std::vector<ScriptModuleRegistry::Registration>& registry() {
  static std::vector<ScriptModuleRegistry::Registration> modules;
  return modules;
}
}  // namespace

PromiseSettler::~PromiseSettler() {
  // No lock is needed: the destructor runs once the last callback sharing this settler is gone, so
  // nobody else can be settling.
  if (!settled_) {
    sink_({{"type", "reject"},
           {"code", "E_LOST_PROMISE"},
           {"message", label_ + " finished without resolving or rejecting its promise."},
           {"error", {{"domain", "klaxo.host"}, {"code", 0}, {"userInfo", nlohmann::json::object()}}}});
  }
}

bool PromiseSettler::claim(const char* how) {
  // The lock makes test and set one step, so of two threads settling at once just one gets true.
  // It is released before the caller runs the sink.
  std::lock_guard lock(mutex_);
  if (settled_) {
    Log::warning(label_ + " tried to " + how + " a promise that was already settled; ignored.");
    return false;
  }
  settled_ = true;
  return true;
}

void PromiseSettler::resolve(nlohmann::json value) {
  if (claim("resolve")) sink_({{"type", "resolve"}, {"value", std::move(value)}});
}

void PromiseSettler::reject(const std::string& code, const std::string& message, const Error& error) {
  if (!claim("reject")) return;
  sink_({{"type", "reject"},
         {"code", code},
         {"message", message},
         {"error", {{"domain", error.domain}, {"code", error.code}, {"userInfo", error.userInfo}}}});
}

std::pair<Resolve, Reject> PromiseSettler::make(std::string label, Sink sink) {
  // Both callbacks own the settler, so keeping a copy of either one keeps the promise open.
  auto settler = std::make_shared<PromiseSettler>(std::move(label), std::move(sink));
  Resolve resolve = [settler](nlohmann::json value) { settler->resolve(std::move(value)); };
  Reject reject = [settler](const std::string& code, const std::string& message, const Error& error) {
    settler->reject(code, message, error);
  };
  return {std::move(resolve), std::move(reject)};
}

void ScriptModule::sendEvent(const std::string& name, const nlohmann::json& body) {
  if (!context_) {
    Log::info("Event " + name + " dropped: the module is not attached to a script host.");
    return;
  }
  context_->sendEvent(name, body);
}

void ScriptModuleRegistry::add(const std::string& moduleName, const std::string& className,
                               std::function<std::shared_ptr<ScriptModule>()> create) {
  std::lock_guard lock(registryMutex());
  registry().push_back(Registration{moduleName.empty() ? className : moduleName, std::move(create)});
}

std::vector<ScriptModuleRegistry::Registration> ScriptModuleRegistry::registrations() {
  std::lock_guard lock(registryMutex());
  // Returns a copy, so the caller can run the create functions without holding the registry lock.
  return registry();
}

}  // namespace klaxo::platform
