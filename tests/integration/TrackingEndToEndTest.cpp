/*
 * Plays one tracking session against the devserver and compares the script's account with the
 * documents the server stored. The test and the script move in step: the test sends a named
 * signal, the script prints a line or the server receives a report, and the test waits for that
 * before it goes on. One event ends from the server's side; the two others run until the sign-out.
 */
#include "ScenarioFixture.h"

namespace klaxo::integration {
namespace {

// A script tracks an event through `klaxo run` while a GPX route moves the
// device; the test reads the documents the devserver kept.
class TrackingEndToEndTest : public ScenarioTest {
 protected:
  // These are the names the test later passes to signal().
  TrackingEndToEndTest() : ScenarioTest({"start", "ended", "logout"}) {}
  void SetUp() override {
    // The base class goes first, since the lines after it already talk to the server.
    ScenarioTest::SetUp();
    server.adminJson("POST", "/_admin/areas",
                     nlohmann::json::array(
                         {areaElement("home", 52.5200, 13.4050, 150), areaElement("office", 52.5200, 13.4350, 150)}));
    for (const auto* event : {"ev-1", "ev-2", "ev-3"}) server.createTrackingEvent(event);
  }
};

TEST_F(TrackingEndToEndTest, TrackAnEventAlongARouteUntilItEndsThenSignOut) {
  startScenario("tracking.js", {"--location-authorization", "always", "--battery", "0.9"});
  const auto deviceId = registeredDeviceId();
  ASSERT_FALSE(deviceId.empty()) << output();
  // A first fix at home, then tracking starts.
  ASSERT_EQ(ctl({"location", "set", "52.5200", "13.4050", "--accuracy", "8"}).status, 0);
  // The position was set before this signal, so the first document can be checked against exactly
  // that fix and its accuracy of 8.
  signal("start");
  ASSERT_TRUE(KlaxoRun::waitForOutput(started, "TRACKING")) << output();
  ASSERT_TRUE(waitUntil([&] { return !server.trackingActivities("ev-1").empty(); })) << output();

  auto route = ctl({"location", "route", std::string(KLAXO_SOURCE_DIR) + "/tests/fixtures/walk-home-to-office.gpx",
                    "--speed-factor", "120"});
  ASSERT_EQ(route.status, 0) << route.output;
  // Four documents mean the first and at least three more, so the last one can show movement.
  ASSERT_TRUE(waitUntil([&] { return server.trackingActivities("ev-1").size() >= 4; })) << output();

  const auto activities = server.trackingActivities("ev-1");
  const auto& first = activities[0]["document"];
  EXPECT_EQ(first["state"], "started");
  EXPECT_EQ(first["trackingEventId"], "ev-1");
  EXPECT_EQ(first["userId"], "user-1");
  EXPECT_EQ(first["deviceId"], deviceId);
  EXPECT_EQ(first["geometryType"], "point");
  EXPECT_EQ(first["geometryValue"]["type"], "feature");
  EXPECT_EQ(first["geometryValue"]["geometry"]["type"], "Point");
  EXPECT_EQ(first["pollingIntervalSecs"], 50);
  // GeoJSON puts longitude first, while the location command above took latitude first:
  // coordinates[0] is 13.4050 and coordinates[1] is 52.5200.
  EXPECT_NEAR(first["geometryValue"]["geometry"]["coordinates"][0].get<double>(), 13.4050, 1e-9);
  EXPECT_NEAR(first["geometryValue"]["geometry"]["coordinates"][1].get<double>(), 52.5200, 1e-9);
  EXPECT_EQ(first["geometryValue"]["properties"]["accuracyInM"], 8);
  const auto& later = activities.back()["document"];
  EXPECT_EQ(later["state"], "updated");
  EXPECT_GT(later["geometryValue"]["geometry"]["coordinates"][0].get<double>(), 13.4050) << "moved east";
  EXPECT_NEAR(later["geometryValue"]["geometry"]["coordinates"][1].get<double>(), 52.5200, 1e-9);

  // The server ends the event: the next report learns it.
  server.endTrackingEvent("ev-1", 404);
  // Counted after the event has ended, so the wait below is met by a report that arrives later,
  // the one that gets the 404.
  const auto before = server.trackingActivities("ev-1").size();
  ASSERT_TRUE(waitUntil([&] { return server.trackingActivities("ev-1").size() > before; })) << output();
  signal("ended");
  ASSERT_TRUE(KlaxoRun::waitForOutput(started, "TWO EVENTS")) << output();
  // Both remaining events need a report before the sign-out, which is expected to close each of
  // them.
  ASSERT_TRUE(waitUntil([&] {
    return !server.trackingActivities("ev-2").empty() && !server.trackingActivities("ev-3").empty();
  })) << output();

  signal("logout");
  // Starts at -1 so that the check for 0 cannot pass unless finish sets it.
  int exitStatus = -1;
  auto result = finish(exitStatus);
  ASSERT_EQ(exitStatus, 0);
  EXPECT_EQ(result["started"], true);
  EXPECT_EQ(result["listedAtStart"], nlohmann::json::array({"ev-1"}));
  EXPECT_EQ(result["afterEnd"]["completed"], nlohmann::json::array({"ev-1"}));
  EXPECT_EQ(result["afterEnd"]["listed"], nlohmann::json::array());
  EXPECT_EQ(result["afterEnd"]["panic"], "");
  EXPECT_EQ(result["loggedOut"], true);
  // Exactly one closing document for each event still running. The event ev-1 had already
  // completed, so it is left out.
  for (const auto* event : {"ev-2", "ev-3"}) EXPECT_EQ(activitiesInState(event, "logged-out"), 1u) << event;
}

}  // namespace
}  // namespace klaxo::integration
