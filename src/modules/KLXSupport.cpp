/*
 * Exports the script methods that write log messages, set the level of the bridge's messages and
 * bundle logs for support. Each exported lambda unpacks its JSON arguments and hands them to the
 * KLX member that does the work inside guarded, with the promise's resolve and reject passed
 * along. The two logging methods settle the promise before they return. A log bundle settles it
 * from the callbacks given to LogSubmitter, unless a check refuses the bundle first.
 */
#include "base/JsonReaders.h"
#include "modules/BridgeFailure.h"
#include "modules/KLX.h"
#include "platform/logging/Logging.h"
#include "support/LogSubmitter.h"

// The script's own log messages, the level of the bridge's messages and the
// support log bundle.
namespace klaxo {
namespace {

constexpr const char* kLogCode = "LOG_FAILED";
constexpr const char* kLogMessage = "Logging failed";
constexpr const char* kBundleCode = "BUNDLE_LOGS_FAILED";
constexpr const char* kBundleMessage = "Log bundling failed";
// The device information is a document of the script's; far below this.
constexpr std::size_t kMaxDeviceInfoBytes = std::size_t{4} * 1024 * 1024;

// A bundle carries the device information whole; refused before any work.
void checkDeviceInfoSize(const std::string& deviceInfo) {
  // size() counts bytes, so text outside ASCII reaches the limit with fewer characters. The limit
  // itself is allowed: 4,194,304 bytes pass and one more throws.
  if (deviceInfo.size() > kMaxDeviceInfoBytes) {
    throw BridgeFailure("NSInvalidArgumentException", "The device information is longer than 4 MiB.");
  }
}

}  // namespace

void KLX::exportSupportMethods() {
  using platform::ArgumentKind;
  const platform::Argument level{"level", ArgumentKind::Text, "The level"};
  // The code, message and number given to refusal() are the ones log() gives to guarded, so
  // refused arguments and a failing body look alike to the script. Change both places together.
  exportMethod("log",
               {.arguments = {level, {"message", ArgumentKind::Text, "The message"}},
                .refuse = refusal(kLogCode, kLogMessage, 343241)},
               [this](const nlohmann::json& a, const platform::Resolve& resolve, const platform::Reject& reject) {
                 log(a[0].get<std::string>(), a[1].get<std::string>(), resolve, reject);
               });
  exportMethod("setLogLevel", {.arguments = {level}, .refuse = refusal(kLogCode, kLogMessage, 343242)},
               [this](const nlohmann::json& a, const platform::Resolve& resolve, const platform::Reject& reject) {
                 setLogLevel(a[0].get<std::string>(), resolve, reject);
               });
  exportMethod(
      "bundleLogs",
      {.arguments = {{"deviceInfo", ArgumentKind::Text, "The device information"}, {"includeLogs", ArgumentKind::Flag}},
       .queue = platform::MethodQueue::Main,
       .refuse = refusal(kBundleCode, kBundleMessage, 837617)},
      [this](const nlohmann::json& a, const platform::Resolve& resolve, const platform::Reject& reject) {
        // An includeLogs value that json::flag cannot read counts as false, so logs go into the
        // bundle only when the script asks for them.
        bundleLogs(a[0].get<std::string>(), json::flag(a[1]).value_or(false), resolve, reject);
      });
}

void KLX::log(const std::string& level, const std::string& message, const platform::Resolve& resolve,
              const platform::Reject& reject) {
  guarded(reject, kLogCode, kLogMessage, 343241, [&] {
    std::optional<LogKind> kind;
    // The match is exact and case-sensitive. For "info" kind stays empty, nothing is logged, and
    // the promise still resolves with true.
    if (level == "INFO") kind = LogKind::Info;
    if (level == "DEBUG") kind = LogKind::Debug;
    if (level == "WARN") kind = LogKind::Warning;
    if (level == "ERROR") kind = LogKind::Error;
    if (kind) bridgeLog(*kind, message);
    resolve(true);
  });
}

void KLX::setLogLevel(const std::string& level, const platform::Resolve& resolve, const platform::Reject& reject) {
  guarded(reject, kLogCode, kLogMessage, 343242, [&] {
    // A level that matches none of the four names leaves the current setting as it was.
    if (level == "INFO") setBridgeLogLevel(LogLevel::Info);
    if (level == "DEBUG") setBridgeLogLevel(LogLevel::Debug);
    if (level == "WARN") setBridgeLogLevel(LogLevel::Warning);
    if (level == "ERROR") setBridgeLogLevel(LogLevel::Error);
    resolve(true);
  });
}

void KLX::bundleLogs(const std::string& deviceInfo, bool includeLogs, const platform::Resolve& resolve,
                     const platform::Reject& reject) {
  guarded(reject, kBundleCode, kBundleMessage, 837617, [&] {
    checkDeviceInfoSize(deviceInfo);
    auto submitter = LogSubmitter::sharedInstance();
    // A bundle that could never be uploaded is not made; the script learns why.
    if (auto problem = submitter->uploadProblem()) {
      // With a problem text of "no server" the script gets "Log bundling failed: no server", both
      // as the message and in the error's userInfo.
      auto text = std::string(kBundleMessage) + ": " + *problem;
      reject(kBundleCode, text,
             Error{.domain = "pembra", .code = 32432311, .userInfo = {{"NSLocalizedDescription", text}}});
      return;
    }
    // The callbacks capture resolve and reject by value because the parameters are references,
    // which may be gone by the time the bundle is finished.
    submitter->bundleLogsWithDeviceInfo(
        deviceInfo, includeLogs, [resolve] { resolve(1); },
        [reject] { reject(kBundleCode, kBundleMessage, Error{.domain = "pembra", .code = 32432311}); });
  });
}

}  // namespace klaxo
