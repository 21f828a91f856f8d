#include "ScenarioFixture.h"

namespace klaxo::integration {
namespace {

// A script registers, tracks an event and signs out through `klaxo run`; the
// test reads what the devserver saw and what stayed on the device.
class SignOutEndToEndTest : public ScenarioTest {
 protected:
  SignOutEndToEndTest() : ScenarioTest({"track", "logout", "done"}) {}
  void SetUp() override {
    ScenarioTest::SetUp();
    server.adminJson("POST", "/_admin/areas", nlohmann::json::array({areaElement("home", 52.5200, 13.4050, 150)}));
    server.createTrackingEvent("ev-1");
  }
  nlohmann::json status() {
    auto answer = ctl({"status"});
    EXPECT_EQ(answer.status, 0) << answer.output;
    return answer.status == 0 ? nlohmann::json::parse(answer.output) : nlohmann::json();
  }
  std::size_t monitoredRegions() {
    auto regions = status()["location"]["monitoredRegions"];
    return regions.is_array() ? regions.size() : 0;
  }
};

TEST_F(SignOutEndToEndTest, SignOutReportsEventsDeletesTheDeviceAndWipesTheSignIn) {
  startScenario("sign-out-device.js", {"--location-authorization", "always"});
  const auto deviceId = registeredDeviceId();
  ASSERT_FALSE(deviceId.empty()) << output();
  ASSERT_EQ(server.adminJson("GET", "/_admin/devices?userId=user-1").size(), 1u);
  ASSERT_TRUE(waitUntil([&] { return monitoredRegions() == 1; })) << status();
  ASSERT_EQ(ctl({"location", "set", "52.5200", "13.4050", "--accuracy", "8"}).status, 0);
  signal("track");
  ASSERT_TRUE(KlaxoRun::waitForOutput(started, "TRACKING")) << output();
  ASSERT_TRUE(waitUntil([&] { return !server.trackingActivities("ev-1").empty(); })) << output();

  signal("logout");
  ASSERT_TRUE(KlaxoRun::waitForOutput(started, "SIGNED OUT")) << output();
  // The event heard of the sign-out, and the device is gone from the server.
  EXPECT_EQ(activitiesInState("ev-1", "logged-out"), 1u);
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
  int exitStatus = -1;
  auto result = finish(exitStatus);
  ASSERT_EQ(exitStatus, 0);
  EXPECT_EQ(result["loggedOut"], true);
  EXPECT_EQ(result["after"]["deviceId"], nullptr);
  EXPECT_EQ(result["after"]["context"], nullptr);
  EXPECT_EQ(result["after"]["events"], nlohmann::json::array());
  EXPECT_EQ(result["after"]["user"], nullptr);
}

}  // namespace
}  // namespace klaxo::integration
