/*
 * Runs scenario bundles under the script host and judges each by the status that run() returns and
 * by what is left in the user defaults. A status of 0 or more is the bundle's own, -1 means it did
 * not end in time and -2 that the host did not start. HostProbe is the native side the scripts can
 * call. Each test makes its own defaults and its own run, so no setting passes from one test to
 * the next.
 */
#include <gtest/gtest.h>

#include "ScriptHostFixture.h"
#include "platform/logging/Logging.h"
#include "platform/memory/MemoryUserDefaults.h"
#include "platform/script/ScriptModule.h"

namespace klaxo {
namespace {

// A module of the tests: echoes, settles twice, forgets its promise, throws,
// and sends an event whenever asked while it is observed.
class HostProbe : public platform::ScriptModule {
 public:
  static std::string moduleName() { return ""; }

  HostProbe() {
    exportMethod("echo", {.arguments = {platform::Argument{"value"}}},
                 [](const nlohmann::json& arguments, const platform::Resolve& resolve, const platform::Reject&) {
                   resolve(arguments[0]);
                 });
    // A JavaScript promise keeps its first settlement, so the reject comes too late to change the
    // outcome.
    exportMethod("settleTwice", {},
                 [](const nlohmann::json&, const platform::Resolve& resolve, const platform::Reject& reject) {
                   resolve("first");
                   reject("SECOND", "ignored", Error{});
                 });
    // Returns without calling or keeping either callback, so the call is left unsettled.
    exportMethod("forget", {}, [](const nlohmann::json&, const platform::Resolve&, const platform::Reject&) {});
    // With 7 as the argument, get throws before resolve runs, so the exception leaves the body
    // with the call still unsettled.
    exportMethod("throws", {.arguments = {platform::Argument{"value"}}},
                 [](const nlohmann::json& arguments, const platform::Resolve& resolve, const platform::Reject&) {
                   resolve(arguments[0].get<std::string>());  // a number throws a type error
                 });
    exportMethod("rejectWith", {}, [](const nlohmann::json&, const platform::Resolve&, const platform::Reject& reject) {
      reject("PROBE_FAILED", "Probe failed",
             Error{.domain = "pembra", .code = 42, .userInfo = {{"ExceptionName", "probe"}}});
    });
    // The event goes out before the promise settles, and the result tells the script whether there
    // was one: false means that no pong was sent.
    exportMethod("ping", {.arguments = {platform::Argument{"value"}}},
                 [this](const nlohmann::json& arguments, const platform::Resolve& resolve, const platform::Reject&) {
                   if (observing_) sendEvent("pong", arguments[0]);
                   resolve(observing_);
                 });
  }
  nlohmann::json constantsToExport() override { return {{"flavour", "probe"}}; }
  std::vector<std::string> supportedEvents() const override { return {"pong"}; }
  void startObserving() override { observing_ = true; }
  void stopObserving() override { observing_ = false; }

 private:
  bool observing_ = false;
};
KLAXO_REGISTER_SCRIPT_MODULE(HostProbe)

TEST(ScriptHostTest, CallsResultsErrorsEventsAndSettingsCrossTheBridge) {
  platform::MemoryUserDefaults defaults(nlohmann::json{{"UserID", "u1"}});
  testing::ScriptHostRun run(defaults);
  EXPECT_EQ(run.run("host-probe.js"), 0);
  // Written by the script through Settings.set.
  EXPECT_EQ(defaults.object("ScriptKey"), nlohmann::json("from script"));
  // Removed is not among the seeded keys, so a value here could only have been written during the
  // run.
  EXPECT_FALSE(defaults.object("Removed"));
}

TEST(ScriptHostTest, ManyRepliesInFlightEachReachTheirCallWhole) {
  platform::MemoryUserDefaults defaults;
  testing::ScriptHostRun run(defaults);
  EXPECT_EQ(run.run("many-in-flight.js"), 0);
}

TEST(ScriptHostTest, MissingBundleIsAClearError) {
  platform::MemoryUserDefaults defaults;
  testing::ScriptHostRun run(defaults);
  // The failure comes from the start itself; a host that started and then hung would give -1 after
  // the limit.
  EXPECT_EQ(run.run("no-such-bundle.js"), -2);
}

TEST(ScriptHostTest, CrashingBundleEndsWithItsStatus) {
  platform::MemoryUserDefaults defaults;
  testing::ScriptHostRun run(defaults);
  // Node.js ends with status 1 on an uncaught exception, and run() passes that on unchanged.
  EXPECT_EQ(run.run("throws-at-load.js"), 1);
}

TEST(ScriptHostTest, ABundleThatMakesNoNativeCallEnds) {
  platform::MemoryUserDefaults defaults;
  testing::ScriptHostRun run(defaults);
  // A process kept alive with nothing left to do would reach the 20 s limit and give -1.
  EXPECT_EQ(run.run("no-native-call.js", std::chrono::seconds(20)), 0);
}

TEST(ScriptHostTest, SettingAKeyToUndefinedRemovesItNatively) {
  // Gone is seeded, so its absence afterwards can only come from a removal; Kept shows that an
  // ordinary write in the same run gets through.
  platform::MemoryUserDefaults defaults(nlohmann::json{{"Gone", "present"}});
  testing::ScriptHostRun run(defaults);
  EXPECT_EQ(run.run("settings-undefined.js"), 0);
  EXPECT_FALSE(defaults.object("Gone"));
  EXPECT_EQ(defaults.object("Kept"), nlohmann::json("yes"));
}

TEST(ScriptHostTest, ASettingWrittenJustBeforeTheBundleEndsIsKept) {
  platform::MemoryUserDefaults defaults;
  testing::ScriptHostRun run(defaults);
  EXPECT_EQ(run.run("settings-at-exit.js"), 0);
  // run() has joined the main loop by now, so a write that was still under way at the exit has
  // either landed or is lost.
  EXPECT_EQ(defaults.object("Last"), nlohmann::json("kept"));
}

TEST(ScriptHostTest, ALargeDomainArrivesWholeAndSettingsBeyondTheBoundsAreRefused) {
  // About 2 MB: several pieces.
  nlohmann::json seeded = nlohmann::json::object();
  // The index in front makes each value different, for example "7:" before 2000 letters, so values
  // that were mixed up can be told apart.
  for (int i = 0; i < 1000; ++i) seeded["Bulk" + std::to_string(i)] = std::to_string(i) + ":" + std::string(2000, 'v');
  platform::MemoryUserDefaults defaults(seeded);
  testing::ScriptHostRun run(defaults);
  EXPECT_EQ(run.run("settings-bounds.js"), 0);
  // The seeded keys are Bulk0 to Bulk999, so a value under one of these three names would be a
  // write that was let through.
  EXPECT_FALSE(defaults.object("Big"));
  EXPECT_FALSE(defaults.object("Deep"));
  EXPECT_FALSE(defaults.object("Other"));
}

}  // namespace
}  // namespace klaxo
