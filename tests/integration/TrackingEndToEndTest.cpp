#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "DevServerFixture.h"
#include "KlaxoRunFixture.h"

namespace klaxo::integration {
namespace {

// A script tracks an event through `klaxo run` while a GPX route moves the
// device; the test reads the documents the devserver kept.
class TrackingEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.isRunning());
    server.adminJson("POST", "/_admin/areas",
                     nlohmann::json::array(
                         {areaElement("home", 52.5200, 13.4050, 150), areaElement("office", 52.5200, 13.4350, 150)}));
    server.createTrackingEvent("ev-1");
    server.createTrackingEvent("ev-2");
    server.createTrackingEvent("ev-3");
  }
  void TearDown() override {
    if (started.pid > 0) {
      for (const auto* name : {"start", "ended", "logout"}) signal(name);
      KlaxoRun::wait(started, std::chrono::seconds(20));
    }
  }
  void signal(const std::string& name) { std::ofstream(klaxo.dataDirectory() / name) << name; }
  KlaxoRun::Result ctl(std::vector<std::string> command) {
    std::vector<std::string> arguments = {"ctl", "--control-socket", klaxo.controlSocket().string()};
    arguments.insert(arguments.end(), command.begin(), command.end());
    return klaxo.command(arguments);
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

TEST_F(TrackingEndToEndTest, TrackAnEventAlongARouteUntilItEndsThenSignOut) {
  auto issued = server.issueTokens("user-1", 3600);
  nlohmann::json tokens = {
      {"accessToken", issued.accessToken}, {"refreshToken", issued.refreshToken}, {"expiresAt", issued.expiresAt}};
  started =
      klaxo.start("tracking.js", server.baseUrl(),
                  {{"KLAXO_TEST_TOKENS", tokens.dump()}, {"KLAXO_TEST_SIGNAL_DIR", klaxo.dataDirectory().string()}},
                  {"--location-authorization", "always", "--battery", "0.9"});
  ASSERT_TRUE(KlaxoRun::waitForOutput(started, "REGISTERED ")) << output();
  const auto deviceId = output().substr(output().find("REGISTERED ") + 11, 36);
  // A first fix at home, then tracking starts.
  ASSERT_EQ(ctl({"location", "set", "52.5200", "13.4050", "--accuracy", "8"}).status, 0);
  signal("start");
  ASSERT_TRUE(KlaxoRun::waitForOutput(started, "TRACKING")) << output();
  ASSERT_TRUE(waitUntil([&] { return !server.trackingActivities("ev-1").empty(); })) << output();

  auto route = ctl({"location", "route", std::string(KLAXO_SOURCE_DIR) + "/tests/fixtures/walk-home-to-office.gpx",
                    "--speed-factor", "120"});
  ASSERT_EQ(route.status, 0) << route.output;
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
  EXPECT_NEAR(first["geometryValue"]["geometry"]["coordinates"][0].get<double>(), 13.4050, 1e-9);
  EXPECT_NEAR(first["geometryValue"]["geometry"]["coordinates"][1].get<double>(), 52.5200, 1e-9);
  EXPECT_EQ(first["geometryValue"]["properties"]["accuracyInM"], 8);
  const auto& later = activities.back()["document"];
  EXPECT_EQ(later["state"], "updated");
  EXPECT_GT(later["geometryValue"]["geometry"]["coordinates"][0].get<double>(), 13.4050) << "moved east";
  EXPECT_NEAR(later["geometryValue"]["geometry"]["coordinates"][1].get<double>(), 52.5200, 1e-9);

  // The server ends the event: the next report learns it.
  server.endTrackingEvent("ev-1", 404);
  const auto before = server.trackingActivities("ev-1").size();
  ASSERT_TRUE(waitUntil([&] { return server.trackingActivities("ev-1").size() > before; })) << output();
  signal("ended");
  ASSERT_TRUE(KlaxoRun::waitForOutput(started, "TWO EVENTS")) << output();
  ASSERT_TRUE(waitUntil([&] {
    return !server.trackingActivities("ev-2").empty() && !server.trackingActivities("ev-3").empty();
  })) << output();

  signal("logout");
  auto finished = KlaxoRun::wait(started, std::chrono::seconds(30));
  started = {};
  ASSERT_EQ(finished.status, 0) << finished.output;
  auto result = nlohmann::json::parse(finished.output.substr(finished.output.rfind("RESULT ") + 7));
  EXPECT_EQ(result["started"], true);
  EXPECT_EQ(result["listedAtStart"], nlohmann::json::array({"ev-1"}));
  EXPECT_EQ(result["afterEnd"]["completed"], nlohmann::json::array({"ev-1"}));
  EXPECT_EQ(result["afterEnd"]["listed"], nlohmann::json::array());
  EXPECT_EQ(result["afterEnd"]["panic"], "");
  EXPECT_EQ(result["loggedOut"], true);
  for (const auto* event : {"ev-2", "ev-3"}) {
    std::size_t loggedOut = 0;
    for (const auto& activity : server.trackingActivities(std::string(event))) {
      loggedOut += activity["document"]["state"] == "logged-out" ? 1 : 0;
    }
    EXPECT_EQ(loggedOut, 1u) << event;
  }
}

}  // namespace
}  // namespace klaxo::integration
