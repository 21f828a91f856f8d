#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "DevServerFixture.h"
#include "KlaxoRunFixture.h"

namespace klaxo::integration {
namespace {

nlohmann::json area(const std::string& id, double latitude, double longitude, double radius) {
  return {{"id", id},
          {"name", id},
          {"geometryValue",
           {{"geometry", {{"type", "Point"}, {"coordinates", {longitude, latitude}}}},
            {"properties", {{"radiusInM", radius}}}}}};
}

// A script registers, tracks an event and signs out through `klaxo run`; the
// test reads what the devserver saw and what stayed on the device.
class SignOutEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.isRunning());
    server.adminJson("POST", "/_admin/areas", nlohmann::json::array({area("home", 52.5200, 13.4050, 150)}));
    server.createTrackingEvent("ev-1");
  }
  void TearDown() override {
    if (started.pid > 0) {
      for (const auto* name : {"track", "logout", "done"}) signal(name);
      KlaxoRun::wait(started, std::chrono::seconds(20));
    }
  }
  void signal(const std::string& name) { std::ofstream(klaxo.dataDirectory() / name) << name; }
  nlohmann::json status() {
    auto answer = klaxo.command({"ctl", "--control-socket", klaxo.controlSocket().string(), "status"});
    EXPECT_EQ(answer.status, 0) << answer.output;
    return answer.status == 0 ? nlohmann::json::parse(answer.output) : nlohmann::json();
  }
  std::size_t monitoredRegions() {
    auto regions = status()["location"]["monitoredRegions"];
    return regions.is_array() ? regions.size() : 0;
  }
  template <typename Predicate>
  bool waitUntil(Predicate predicate, std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
  std::string output() { return KlaxoRun::readFile(started.output); }

  DevServerFixture server;
  KlaxoRun klaxo;
  KlaxoRun::Started started;
};

TEST_F(SignOutEndToEndTest, SignOutReportsEventsDeletesTheDeviceAndWipesTheSignIn) {
  auto issued = server.issueTokens("user-1", 3600);
  nlohmann::json tokens = {
      {"accessToken", issued.accessToken}, {"refreshToken", issued.refreshToken}, {"expiresAt", issued.expiresAt}};
  started =
      klaxo.start("sign-out-device.js", server.baseUrl(),
                  {{"KLAXO_TEST_TOKENS", tokens.dump()}, {"KLAXO_TEST_SIGNAL_DIR", klaxo.dataDirectory().string()}},
                  {"--location-authorization", "always"});
  ASSERT_TRUE(KlaxoRun::waitForOutput(started, "REGISTERED ")) << output();
  const auto deviceId = output().substr(output().find("REGISTERED ") + 11, 36);
  ASSERT_EQ(server.adminJson("GET", "/_admin/devices?userId=user-1").size(), 1u);
  ASSERT_TRUE(waitUntil([&] { return monitoredRegions() == 1; })) << status();
  ASSERT_EQ(klaxo
                .command({"ctl", "--control-socket", klaxo.controlSocket().string(), "location", "set", "52.5200",
                          "13.4050", "--accuracy", "8"})
                .status,
            0);
  signal("track");
  ASSERT_TRUE(KlaxoRun::waitForOutput(started, "TRACKING")) << output();
  ASSERT_TRUE(waitUntil([&] { return !server.trackingActivities("ev-1").empty(); })) << output();

  signal("logout");
  ASSERT_TRUE(KlaxoRun::waitForOutput(started, "SIGNED OUT")) << output();
  // The event heard of the sign-out, and the device is gone from the server.
  std::size_t loggedOut = 0;
  for (const auto& activity : server.trackingActivities("ev-1")) {
    loggedOut += activity["document"]["state"] == "logged-out" ? 1 : 0;
  }
  EXPECT_EQ(loggedOut, 1u);
  EXPECT_EQ(server.adminJson("GET", "/_admin/devices?userId=user-1"), nlohmann::json::array());
  std::size_t deletions = 0;
  for (const auto& request : server.recordedRequests()) {
    deletions += request.method == "DELETE" && request.path == "/v1/users/user-1/devices/" + deviceId ? 1 : 0;
  }
  EXPECT_EQ(deletions, 1u);
  // Nothing is monitored any more, and the sign-in is wiped but the push
  // token and the server stay.
  EXPECT_EQ(monitoredRegions(), 0u) << status();
  auto preferences = klaxo.preferences();
  EXPECT_FALSE(preferences.contains("UserID")) << preferences;
  EXPECT_FALSE(preferences.contains("UserDeviceId")) << preferences;
  EXPECT_EQ(preferences.value("DeviceToken", ""), "push-token-1") << preferences;
  EXPECT_EQ(preferences.value("API_URL", ""), server.baseUrl()) << preferences;

  signal("done");
  auto finished = KlaxoRun::wait(started, std::chrono::seconds(20));
  started = {};
  ASSERT_EQ(finished.status, 0) << finished.output;
  auto result = nlohmann::json::parse(finished.output.substr(finished.output.rfind("RESULT ") + 7));
  EXPECT_EQ(result["loggedOut"], true);
  EXPECT_EQ(result["after"]["deviceId"], nullptr);
  EXPECT_EQ(result["after"]["context"], nullptr);
  EXPECT_EQ(result["after"]["events"], nlohmann::json::array());
  EXPECT_EQ(result["after"]["user"], nullptr);
}

}  // namespace
}  // namespace klaxo::integration
