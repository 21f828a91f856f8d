#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "DevServerFixture.h"
#include "KlaxoRunFixture.h"

namespace klaxo::integration {
namespace {

// A script registers the device through `klaxo run`; the test moves the
// simulated device and reads what the devserver learned.
class RegistrationEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.isRunning());
    server.adminJson(
        "POST", "/_admin/areas",
        nlohmann::json::array({areaElement("north", 45.0, -93.0, 200), areaElement("south", 44.0, -93.0, 200),
                               areaElement("east", 44.5, -92.0, 200)}));
  }
  void TearDown() override {
    if (started.pid > 0) {
      std::ofstream(doneFile()) << "done";
      KlaxoRun::wait(started, std::chrono::seconds(20));
    }
  }
  std::filesystem::path doneFile() const { return klaxo.dataDirectory() / "done"; }

  void startHost() {
    auto issued = server.issueTokens("user-1", 3600);
    nlohmann::json tokens = {
        {"accessToken", issued.accessToken}, {"refreshToken", issued.refreshToken}, {"expiresAt", issued.expiresAt}};
    started = klaxo.start("register-presence.js", server.baseUrl(),
                          {{"KLAXO_TEST_TOKENS", tokens.dump()}, {"KLAXO_TEST_DONE_FILE", doneFile().string()}},
                          {"--location-authorization", "always"});
    ASSERT_TRUE(KlaxoRun::waitForOutput(started, "REGISTERED ")) << KlaxoRun::readFile(started.output);
  }
  KlaxoRun::Result ctl(std::vector<std::string> command) {
    std::vector<std::string> arguments = {"ctl", "--control-socket", klaxo.controlSocket().string()};
    arguments.insert(arguments.end(), command.begin(), command.end());
    return klaxo.command(arguments);
  }
  void moveTo(double latitude, double longitude) {
    auto moved = ctl({"location", "set", std::to_string(latitude), std::to_string(longitude), "--accuracy", "12.9"});
    ASSERT_EQ(moved.status, 0) << moved.output;
  }
  // The accepted presence reports so far.
  nlohmann::json reports() { return server.adminJson("GET", "/_admin/presence?userId=user-1"); }
  // Waits (bounded) until there are count accepted reports.
  bool waitForReports(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (reports().size() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
  std::size_t countRequests(const std::string& method, const std::string& pathStart) {
    std::size_t count = 0;
    for (const auto& request : server.recordedRequests()) {
      if (request.method == method && request.path.rfind(pathStart, 0) == 0) ++count;
    }
    return count;
  }

  DevServerFixture server;
  KlaxoRun klaxo;
  KlaxoRun::Started started;
};

TEST_F(RegistrationEndToEndTest, RegisterThenReportPresenceAsTheDeviceMoves) {
  startHost();
  // The walk found nothing, so the device was created with its push token.
  auto devices = server.adminJson("GET", "/_admin/devices?userId=user-1");
  ASSERT_EQ(devices.size(), 1u) << devices;
  EXPECT_EQ(devices[0]["deviceIdentifier"], "push-token-1");
  EXPECT_EQ(devices[0]["type"], "apns-desktop");
  EXPECT_EQ(countRequests("GET", "/v1/users/user-1/devices"), 1u);
  EXPECT_EQ(countRequests("POST", "/v1/users/user-1/devices"), 1u);
  const auto deviceId = devices[0]["id"].get<std::string>();

  // The areas arrived and presence is active: the rebuild reports nothing inside.
  ASSERT_TRUE(waitForReports(1)) << KlaxoRun::readFile(started.output);
  EXPECT_EQ(reports()[0]["presence"]["areaOfInterestIds"], nlohmann::json::array());

  moveTo(45.0, -93.0);
  ASSERT_TRUE(waitForReports(2)) << KlaxoRun::readFile(started.output);
  auto inside = reports()[1]["presence"];
  EXPECT_EQ(inside["areaOfInterestIds"], nlohmann::json::array({"north"}));
  EXPECT_EQ(inside["accuracyInM"], 12);
  EXPECT_EQ(reports()[1]["deviceId"], deviceId);

  // Three quick moves: one debounced update carries where the device ended up.
  moveTo(44.0, -93.0);
  moveTo(44.5, -92.0);
  moveTo(45.0, -93.0);
  moveTo(44.0, -93.0);
  ASSERT_TRUE(waitForReports(3)) << KlaxoRun::readFile(started.output);
  std::this_thread::sleep_for(std::chrono::seconds(4));
  EXPECT_EQ(reports().size(), 3u) << reports();
  EXPECT_EQ(reports()[2]["presence"]["areaOfInterestIds"], nlohmann::json::array({"south"}));

  // The server's areas change behind the device's back: the next report is
  // refused as stale, the areas are fetched again and the report after that
  // is accepted.
  const auto areaFetchesBefore = countRequests("GET", "/v1/areas-of-interest");
  server.adminJson(
      "POST", "/_admin/areas",
      nlohmann::json::array({areaElement("north", 45.0, -93.0, 200), areaElement("south", 44.0, -93.0, 250)}));
  moveTo(45.0, -93.0);
  ASSERT_TRUE(waitForReports(4)) << KlaxoRun::readFile(started.output);
  EXPECT_GT(countRequests("GET", "/v1/areas-of-interest"), areaFetchesBefore);
  EXPECT_EQ(reports().back()["presence"]["areaOfInterestIds"], nlohmann::json::array({"north"}));

  auto status = ctl({"status"});
  ASSERT_EQ(status.status, 0) << status.output;
  auto answer = nlohmann::json::parse(status.output);
  EXPECT_NE(answer["presenceSummary"].get<std::string>().find(
                "Monitored Areas of Interest:\nnorth (CL: true)\nsouth (CL: true)"),
            std::string::npos)
      << answer;

  std::ofstream(doneFile()) << "done";
  auto finished = KlaxoRun::wait(started, std::chrono::seconds(20));
  started = {};
  ASSERT_EQ(finished.status, 0) << finished.output;
  // The log files are complete once the host has ended.
  EXPECT_NE(klaxo.logText().find("Areas of Interest update due to stale AoI checksum completed."), std::string::npos);
  auto at = finished.output.rfind("RESULT ");
  auto result = nlohmann::json::parse(finished.output.substr(at + 7));
  EXPECT_EQ(result["registered"], true);
  EXPECT_EQ(result["deviceId"], deviceId);
  EXPECT_EQ(result["refreshed"], true);
  EXPECT_EQ(result["badArguments"]["code"], "REGISTER_DEVICE_FAILED");
  EXPECT_EQ(result["badArguments"]["nativeCode"], 32432311);
}

}  // namespace
}  // namespace klaxo::integration
