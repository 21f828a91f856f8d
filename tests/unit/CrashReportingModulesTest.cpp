/*
 * Drives the crash reporting modules through the script bridge, as a script would, and checks both
 * the reply and the log line. Each call goes in as a JSON message, the fake environment runs until
 * idle, and the last reply is what the test sees. Log lines are read through a LogCapture that
 * must exist before the call it observes.
 */
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "env/FakeEnv.h"
#include "modules/CrashReportingModules.h"
#include "platform/script/ScriptBridge.h"

namespace klaxo::testing {
namespace {

class CrashReportingModulesTest : public ::testing::Test {
 protected:
  CrashReportingModulesTest() {
    registerCrashReportingModules();
    registerCrashReportingModules();  // a second registration changes nothing
    bridge = std::make_shared<platform::ScriptBridge>(*fake.env().scheduler, fake.defaults(),
                                                      [this](const nlohmann::json& message) {
                                                        // Settings messages are not answers to a call, so
                                                        // they are kept out of replies; otherwise call could
                                                        // return one as the result.
                                                        if (message.value("type", "") != "settings") {
                                                          replies.push_back(message);
                                                        }
                                                      });
    bridge->start();
  }
  ~CrashReportingModulesTest() override { bridge->stop(); }

  // Braced arguments arrive as a JSON array, so {"user-1"} becomes ["user-1"]. Old replies are
  // cleared first, and a null result therefore means that this call got no answer.
  nlohmann::json call(const std::string& module, const std::string& method, nlohmann::json arguments) {
    replies.clear();
    bridge->handleMessage(
        {{"type", "call"}, {"id", 1}, {"module", module}, {"method", method}, {"args", std::move(arguments)}});
    fake.runUntilIdle();
    return replies.empty() ? nlohmann::json() : replies.back();
  }

  platform::fake::FakeEnv fake;
  std::shared_ptr<platform::ScriptBridge> bridge;
  std::vector<nlohmann::json> replies;
};

TEST_F(CrashReportingModulesTest, ReportsBecomeLogLinesThatTravelWithTheSupportBundle) {
  LogCapture log;
  EXPECT_EQ(call("CrashReportingCore", "setUserIdentifier", {"user-1"})["value"], true);
  EXPECT_EQ(call("CrashReportingCore", "log", {"opened the map"})["value"], true);
  EXPECT_EQ(call("CrashReporter", "recordError", {"TypeError", "x is undefined"})["value"], true);
  EXPECT_TRUE(log.contains("[Crash reporting] Reports are about user user-1."));
  EXPECT_TRUE(log.contains("[Crash reporting] opened the map"));
  EXPECT_TRUE(log.contains("[Crash reporting] Script error TypeError: x is undefined"));
}

TEST_F(CrashReportingModulesTest, ArgumentsThatAreNotTextsAreRejectedAndLongOnesCut) {
  EXPECT_EQ(call("CrashReporter", "recordError", {"TypeError", 5})["code"], "E_INVALID_ARGUMENT");
  EXPECT_EQ(call("CrashReportingCore", "log", {nullptr})["code"], "E_INVALID_ARGUMENT");
  LogCapture log;
  call("CrashReportingCore", "log", {std::string(10000, 'y')});
  // The two checks together fix the cut at exactly 4096 characters: a run of 4096 is in the log
  // and a run of 4097 is not.
  EXPECT_TRUE(log.contains(std::string(4096, 'y')));
  EXPECT_FALSE(log.contains(std::string(4097, 'y')));
}

}  // namespace
}  // namespace klaxo::testing
