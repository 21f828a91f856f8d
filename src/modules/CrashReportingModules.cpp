/*
 * Offers scripts two modules whose methods write the user identifier, messages and script errors
 * to the log. Each export declares its argument kinds together with a refusal; the handler cuts
 * the texts to the limit, logs one entry and resolves with true. Registration gives the script
 * module registry a factory for each module.
 */
#include "modules/CrashReportingModules.h"

#include <mutex>

#include "platform/logging/Logging.h"
#include "platform/script/ScriptModule.h"

namespace klaxo {

using platform::ArgumentKind;
using platform::invalidArgument;
using platform::Reject;
using platform::Resolve;
using platform::ScriptModule;
using platform::ScriptModuleRegistry;

namespace {

// One report's text; longer ones are cut, so a runaway script cannot flood the log.
constexpr std::size_t kMaxReportBytes = 4096;
constexpr const char* kPrefix = "[Crash reporting] ";

// A checked text argument, cut to kMaxReportBytes.
std::string reportText(const nlohmann::json& argument) {
  // Throws on a value that is not a text; the callers declare their arguments as
  // ArgumentKind::Text.
  auto text = argument.get<std::string>();
  // The limit counts bytes, not characters: a text of 5000 bytes keeps its first 4096.
  if (text.size() > kMaxReportBytes) text.resize(kMaxReportBytes);
  return text;
}

class CrashReportingCore : public ScriptModule {
 public:
  // Methods are exported during construction, so each new instance comes with its full set.
  CrashReportingCore() {
    exportMethod(
        "setUserIdentifier",
        {.arguments = {{"id", ArgumentKind::Text}}, .refuse = invalidArgument("setUserIdentifier takes a text.")},
        [](const nlohmann::json& a, const Resolve& resolve, const Reject&) {
          // Two character pointers cannot be added, so the prefix becomes a string first; in "log"
          // below, reportText() already supplies one.
          Log::info(std::string(kPrefix) + "Reports are about user " + reportText(a[0]) + ".");
          resolve(true);
        });
    exportMethod("log",
                 {.arguments = {{"message", ArgumentKind::Text}}, .refuse = invalidArgument("log takes a text.")},
                 [](const nlohmann::json& a, const Resolve& resolve, const Reject&) {
                   Log::info(kPrefix + reportText(a[0]));
                   resolve(true);
                 });
  }
};

class CrashReporter : public ScriptModule {
 public:
  CrashReporter() {
    exportMethod("recordError",
                 {.arguments = {{"name", ArgumentKind::Text}, {"message", ArgumentKind::Text}},
                  .refuse = invalidArgument("recordError takes an error name and a message (texts).")},
                 [](const nlohmann::json& a, const Resolve& resolve, const Reject&) {
                   // The indexes follow the declared order, name and then message. Each is cut on
                   // its own, so one entry can carry up to 8192 bytes of script text.
                   Log::error(std::string(kPrefix) + "Script error " + reportText(a[0]) + ": " + reportText(a[1]));
                   resolve(true);
                 });
  }
};

}  // namespace

void registerCrashReportingModules() {
  static std::once_flag registered;
  // Repeated or concurrent calls register the modules once, and a concurrent caller waits until
  // that is done. If the registration throws, the flag stays unset and the next call tries again.
  std::call_once(registered, [] {
    // Only the factory is handed over here; a module is constructed each time the factory is
    // called.
    ScriptModuleRegistry::add("CrashReportingCore", "CrashReportingCore",
                              [] { return std::make_shared<CrashReportingCore>(); });
    ScriptModuleRegistry::add("CrashReporter", "CrashReporter", [] { return std::make_shared<CrashReporter>(); });
  });
}

}  // namespace klaxo
