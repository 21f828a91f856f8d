/*
 * Offers scripts two modules whose methods write crash-report details to the log. Each call checks
 * its arguments through reportText, then either rejects the promise or logs one line and resolves
 * it with true. Registration hands the registry a factory for each module.
 */
#include "platform/script/CrashReportingModules.h"

#include <mutex>

#include "platform/logging/Logging.h"
#include "platform/script/ScriptModule.h"

namespace klaxo::platform {
namespace {

// One report's text; longer ones are cut, so a runaway script cannot flood the log.
constexpr std::size_t kMaxReportBytes = 4096;
constexpr const char* kPrefix = "[Crash reporting] ";

Error invalidArgument() { return Error{.domain = "klaxo.host", .code = 0}; }

// The text argument at index, cut to kMaxReportBytes; none when it is not a text.
std::optional<std::string> reportText(const nlohmann::json& arguments, std::size_t index) {
  // The index is tested first, so a missing argument is treated like one of the wrong type.
  if (index >= arguments.size() || !arguments[index].is_string()) return std::nullopt;
  auto text = arguments[index].get<std::string>();
  // The limit holds for each argument: recordError can log two texts of 4096 bytes plus its own
  // words.
  if (text.size() > kMaxReportBytes) text.resize(kMaxReportBytes);
  return text;
}

// The handlers capture nothing, so they hold no reference to the module.
class CrashReportingCore : public ScriptModule {
 public:
  CrashReportingCore() {
    exportMethod("setUserIdentifier", 1, [](const nlohmann::json& a, const Resolve& resolve, const Reject& reject) {
      auto id = reportText(a, 0);
      if (!id) return reject("E_INVALID_ARGUMENT", "setUserIdentifier takes a text.", invalidArgument());
      // kPrefix is a plain pointer, and joining it to a literal needs a std::string on one side.
      Log::info(std::string(kPrefix) + "Reports are about user " + *id + ".");
      resolve(true);
    });
    exportMethod("log", 1, [](const nlohmann::json& a, const Resolve& resolve, const Reject& reject) {
      auto text = reportText(a, 0);
      if (!text) return reject("E_INVALID_ARGUMENT", "log takes a text.", invalidArgument());
      Log::info(kPrefix + *text);
      resolve(true);
    });
  }
};

class CrashReporter : public ScriptModule {
 public:
  CrashReporter() {
    exportMethod("recordError", 2, [](const nlohmann::json& a, const Resolve& resolve, const Reject& reject) {
      auto name = reportText(a, 0);
      auto message = reportText(a, 1);
      // Both texts are required; an empty one still counts as present.
      if (!name || !message) {
        return reject("E_INVALID_ARGUMENT", "recordError takes an error name and a message (texts).",
                      invalidArgument());
      }
      // Logged as an error, so when that level is enabled the promise resolves only after the
      // sinks were flushed.
      Log::error(std::string(kPrefix) + "Script error " + *name + ": " + *message);
      resolve(true);
    });
  }
};

}  // namespace

void registerCrashReportingModules() {
  static std::once_flag registered;
  // Makes repeated or concurrent calls register the modules once.
  std::call_once(registered, [] {
    ScriptModuleRegistry::add("CrashReportingCore", "CrashReportingCore", false,
                              [] { return std::make_shared<CrashReportingCore>(); });
    ScriptModuleRegistry::add("CrashReporter", "CrashReporter", false,
                              [] { return std::make_shared<CrashReporter>(); });
  });
}

}  // namespace klaxo::platform
