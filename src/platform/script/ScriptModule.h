#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/Error.h"
#include "platform/script/ScriptMethod.h"

namespace klaxo::platform {

// The settling side of one script promise. The first settle wins; a second
// one is ignored and logged. When every copy of the resolve and reject
// callbacks is gone without either being called, the promise rejects with
// "E_LOST_PROMISE" instead of leaving the script waiting forever.
class PromiseSettler {
 public:
  using Sink = std::function<void(nlohmann::json message)>;
  PromiseSettler(std::string label, Sink sink) : label_(std::move(label)), sink_(std::move(sink)) {}
  ~PromiseSettler();
  PromiseSettler(const PromiseSettler&) = delete;
  PromiseSettler& operator=(const PromiseSettler&) = delete;

  void resolve(nlohmann::json value);
  void reject(const std::string& code, const std::string& message, const Error& error);

  // A resolve/reject pair sharing one settler.
  static std::pair<Resolve, Reject> make(std::string label, Sink sink);

 private:
  bool claim(const char* how);
  std::string label_;
  Sink sink_;
  std::mutex mutex_;
  bool settled_ = false;
};

class ScriptModuleContext;

// A native module the script reaches as NativeModules.<name>. Modules
// register at program load (KLAXO_REGISTER_SCRIPT_MODULE) and are created on
// the main queue when the script host starts. Each exported method declares
// its arguments and its queue; the bridge checks the arguments and runs the
// method on the module's own serial queue or on the main queue.
class ScriptModule : public std::enable_shared_from_this<ScriptModule> {
 public:
  // Called with arguments of the declared kinds.
  using Method = std::function<void(const nlohmann::json& arguments, const Resolve& resolve, const Reject& reject)>;
  struct ExportedMethod {
    MethodDeclaration declaration;
    Method body;
    std::size_t argumentCount() const { return declaration.arguments.size(); }
  };

  virtual ~ScriptModule() = default;

  // Runs once, on the main queue, right after the host created and attached
  // the module.
  virtual void initialize() {}
  // Read once, when the host loads the module.
  virtual nlohmann::json constantsToExport() { return nlohmann::json::object(); }
  virtual std::vector<std::string> supportedEvents() const { return {}; }
  // The first script listener of the module arrived / the last one left.
  virtual void startObserving() {}
  virtual void stopObserving() {}

  const std::map<std::string, ExportedMethod>& exportedMethods() const { return methods_; }

  // Set by the host when it creates the module.
  void attach(std::shared_ptr<ScriptModuleContext> context) { context_ = std::move(context); }

 protected:
  void exportMethod(const std::string& name, MethodDeclaration declaration, Method body) {
    methods_[name] = ExportedMethod{std::move(declaration), std::move(body)};
  }
  // Sends a named event to the script's listeners of this module. Dropped
  // (and logged) when the module is not attached to a running host.
  void sendEvent(const std::string& name, const nlohmann::json& body);

 private:
  std::map<std::string, ExportedMethod> methods_;
  std::shared_ptr<ScriptModuleContext> context_;
};

// What a module can reach of the host that created it.
class ScriptModuleContext {
 public:
  virtual ~ScriptModuleContext() = default;
  virtual void sendEvent(const std::string& event, const nlohmann::json& body) = 0;
};

// The modules known to the program, registered at load.
class ScriptModuleRegistry {
 public:
  struct Registration {
    std::string name;  // the name the script uses
    // None leaves the module out.
    std::function<std::shared_ptr<ScriptModule>()> create;
  };

  static void add(const std::string& moduleName, const std::string& className,
                  std::function<std::shared_ptr<ScriptModule>()> create);
  static std::vector<Registration> registrations();
};

// Registers ClassName at program load under ClassName::moduleName(), or
// under the class name when that is empty.
#define KLAXO_REGISTER_SCRIPT_MODULE(ClassName)                                                 \
  namespace {                                                                                   \
  const bool registered##ClassName = [] {                                                       \
    ::klaxo::platform::ScriptModuleRegistry::add(ClassName::moduleName(), #ClassName,           \
                                                 [] { return std::make_shared<ClassName>(); }); \
    return true;                                                                                \
  }();                                                                                          \
  }

// Registers ClassName like KLAXO_REGISTER_SCRIPT_MODULE, for a module that
// the native side talks to as well: the host gets ClassName::shared(), or
// leaves the module out when that is none (no platform to serve it).
#define KLAXO_REGISTER_SCRIPT_MODULE_SHARED(ClassName)                                \
  namespace {                                                                         \
  const bool registered##ClassName = [] {                                             \
    ::klaxo::platform::ScriptModuleRegistry::add(ClassName::moduleName(), #ClassName, \
                                                 [] { return ClassName::shared(); }); \
    return true;                                                                      \
  }();                                                                                \
  }

}  // namespace klaxo::platform
