/*
 * Writes the script's messages to the log, sets the level for them and builds a log bundle for
 * support. Logging calls finish before they return, while bundling is posted to the main queue and
 * answers through the submitter's callbacks. Arguments are checked inside guarded, so a wrong type
 * becomes a rejection with the method's own code.
 */
#include "base/JsonReaders.h"
#include "pembra/BridgeFailure.h"
#include "pembra/KLX.h"
#include "platform/logging/Logging.h"
#include "support/LogSubmitter.h"

// The script's own log messages, the level of the bridge's messages and the
// support log bundle.
namespace klaxo {
namespace {

const char* kLogCode = "LOG_FAILED";
const char* kLogMessage = "Logging failed";
const char* kBundleCode = "BUNDLE_LOGS_FAILED";
const char* kBundleMessage = "Log bundling failed";
// The device information is a document of the script's; far below this.
constexpr std::size_t kMaxDeviceInfoBytes = 4 * 1024 * 1024;

std::string deviceInfoArgument(const nlohmann::json& value) {
  if (!value.is_string()) throw BridgeFailure("NSInvalidArgumentException", "The device information is not a text.");
  auto text = value.get<std::string>();
  // The size counts bytes, not characters. A text of exactly 4194304 bytes passes and one byte
  // more is refused.
  if (text.size() > kMaxDeviceInfoBytes) {
    throw BridgeFailure("NSInvalidArgumentException", "The device information is longer than 4 MiB.");
  }
  return text;
}

bool includeLogsArgument(const nlohmann::json& value) {
  // json::flag decides what counts as a boolean, so the value need not be a JSON boolean; an array
  // or an object is refused.
  auto flag = json::flag(value);
  if (!flag) throw BridgeFailure("NSInvalidArgumentException", "includeLogs is not a boolean.");
  return *flag;
}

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
  exportMethod("bundleLogs", 2,
               [this](const nlohmann::json& a, const platform::Resolve& resolve, const platform::Reject& reject) {
                 bundleLogs(a[0], a[1], resolve, reject);
               });
}

void KLX::log(const nlohmann::json& level, const nlohmann::json& message, const platform::Resolve& resolve,
              const platform::Reject& reject) {
  // Nothing is posted here: the message is written and the call resolved on the calling thread. A
  // level or message that is not a text throws in get and rejects.
  guarded(reject, kLogCode, kLogMessage, 343241, [&] {
    auto levelText = level.get<std::string>();
    auto text = message.get<std::string>();
    std::optional<LogKind> kind;
    if (levelText == "INFO") kind = LogKind::Info;
    if (levelText == "DEBUG") kind = LogKind::Debug;
    if (levelText == "WARN") kind = LogKind::Warning;
    if (levelText == "ERROR") kind = LogKind::Error;
    // A level outside the four, such as "TRACE", drops the message without telling the script.
    if (kind) bridgeLog(*kind, text);
    resolve(true);
  });
}

void KLX::setLogLevel(const nlohmann::json& level, const platform::Resolve& resolve, const platform::Reject& reject) {
  guarded(reject, kLogCode, kLogMessage, 343242, [&] {
    auto text = level.get<std::string>();
    // The comparison is exact, so "warn" changes nothing. The new level is shared by the whole
    // process, not kept per module.
    if (text == "INFO") setBridgeLogLevel(LogLevel::Info);
    if (text == "DEBUG") setBridgeLogLevel(LogLevel::Debug);
    if (text == "WARN") setBridgeLogLevel(LogLevel::Warning);
    if (text == "ERROR") setBridgeLogLevel(LogLevel::Error);
    resolve(true);
  });
}

void KLX::bundleLogs(const nlohmann::json& deviceInfo, const nlohmann::json& includeLogs,
                     const platform::Resolve& resolve, const platform::Reject& reject) {
  mainQueue().post([deviceInfo, includeLogs, resolve, reject] {
    guarded(reject, kBundleCode, kBundleMessage, 837617, [&] {
      // Both arguments are checked before the submitter is fetched, so a bad one rejects with no
      // bundling begun.
      auto info = deviceInfoArgument(deviceInfo);
      auto include = includeLogsArgument(includeLogs);
      auto submitter = LogSubmitter::sharedInstance();
      // A bundle that could never be uploaded is not made; the script learns why.
      if (auto problem = submitter->uploadProblem()) {
        // The same text serves as the rejection's message and as the error's localized
        // description, so the script finds the cause in either place.
        auto text = std::string(kBundleMessage) + ": " + *problem;
        reject(kBundleCode, text,
               Error{.domain = "pembra", .code = 32432311, .userInfo = {{"NSLocalizedDescription", text}}});
        return;
      }
      // One callback answers for success and one for failure. They hold copies of resolve and
      // reject because they may run after this task has ended. Success is the number 1, not true
      // as in the logging methods.
      submitter->bundleLogsWithDeviceInfo(
          info, include, [resolve] { resolve(1); },
          [reject] { reject(kBundleCode, kBundleMessage, Error{.domain = "pembra", .code = 32432311}); });
    });
  });
}

}  // namespace klaxo
