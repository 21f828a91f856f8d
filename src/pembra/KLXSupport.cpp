#include "pembra/BridgeFailure.h"
#include "pembra/KLX.h"
#include "platform/logging/Logging.h"

// The script's own log messages and the level of the bridge's messages.
namespace klaxo {
namespace {

const char* kLogCode = "LOG_FAILED";
const char* kLogMessage = "Logging failed";

}  // namespace

void KLX::exportSupportMethods() {
  exportMethod("log", 2,
               [this](const nlohmann::json& a, const platform::Resolve& resolve, const platform::Reject& reject) {
                 log(a[0], a[1], resolve, reject);
               });
  exportMethod("setLogLevel", 1,
               [this](const nlohmann::json& a, const platform::Resolve& resolve, const platform::Reject& reject) {
                 setLogLevel(a[0], resolve, reject);
               });
}

void KLX::log(const nlohmann::json& level, const nlohmann::json& message, const platform::Resolve& resolve,
              const platform::Reject& reject) {
  guarded(reject, kLogCode, kLogMessage, 343241, [&] {
    auto levelText = level.get<std::string>();
    auto text = message.get<std::string>();
    std::optional<LogKind> kind;
    if (levelText == "INFO") kind = LogKind::Info;
    if (levelText == "DEBUG") kind = LogKind::Debug;
    if (levelText == "WARN") kind = LogKind::Warning;
    if (levelText == "ERROR") kind = LogKind::Error;
    if (kind) bridgeLog(*kind, text);
    resolve(true);
  });
}

void KLX::setLogLevel(const nlohmann::json& level, const platform::Resolve& resolve, const platform::Reject& reject) {
  guarded(reject, kLogCode, kLogMessage, 343242, [&] {
    auto text = level.get<std::string>();
    if (text == "INFO") setBridgeLogLevel(LogLevel::Info);
    if (text == "DEBUG") setBridgeLogLevel(LogLevel::Debug);
    if (text == "WARN") setBridgeLogLevel(LogLevel::Warning);
    if (text == "ERROR") setBridgeLogLevel(LogLevel::Error);
    resolve(true);
  });
}

}  // namespace klaxo
