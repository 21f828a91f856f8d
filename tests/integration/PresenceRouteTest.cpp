#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "EngineFixture.h"
#include "pembra/SharedEngine.h"
#include "platform/sim/GpxTrack.h"
#include "platform/sim/RouteReplayer.h"
#include "platform/sim/SoftwareLocationManager.h"
#include "tests/unit/LogCapture.h"

namespace klaxo::integration {
namespace {

// The engine with the real software location manager, the devserver's
// areas and a GPX walk replayed fast.
class PresenceRouteTest : public EngineFixture {
 protected:
  void SetUp() override {
    start([this](platform::Env& env) {
      platform::sim::SoftwareLocationSettings settings;
      settings.authorizationStatus = platform::LocationAuthorizationStatus::AuthorizedAlways;
      manager = std::make_shared<platform::sim::SoftwareLocationManager>(env.scheduler->mainQueue(), settings);
      return manager;
    });
  }
  void releaseOnMain() override { replayer.reset(); }

  std::shared_ptr<platform::sim::SoftwareLocationManager> manager;
  std::unique_ptr<platform::sim::RouteReplayer> replayer;
};

TEST_F(PresenceRouteTest, WalkingFromHomeToTheOfficeEndsInsideTheOffice) {
  auto seeded = server.admin(
      "POST", "/_admin/areas",
      nlohmann::json::array({areaElement("home", 52.5200, 13.4050, 150), areaElement("office", 52.5200, 13.4350, 150),
                             areaElement("elsewhere", 48.8566, 2.3522, 500)})
          .dump());
  ASSERT_EQ(seeded.status, 200) << seeded.body;

  ASSERT_EQ(refresh(), 3u);
  EXPECT_TRUE(onMain([] { return SharedEngine::get()->enableLocationIfPossible(); }));

  auto track = platform::sim::GpxTrack::load(std::string(KLAXO_FIXTURES_DIR) + "/walk-home-to-office.gpx");
  ASSERT_TRUE(std::holds_alternative<platform::sim::GpxTrack>(track));
  auto finished = std::make_shared<std::promise<void>>();
  onMain([&] {
    platform::sim::RouteReplaySettings settings;
    settings.speedFactor = 600;  // a minute between points becomes 0.1 s
    replayer =
        std::make_unique<platform::sim::RouteReplayer>(linuxEnv.env().scheduler->mainQueue(), *linuxEnv.env().clock,
                                                       *manager, std::get<platform::sim::GpxTrack>(track), settings);
    replayer->start([finished] { finished->set_value(); });
  });
  ASSERT_EQ(finished->get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

  // Callbacks of the last fix are posted behind it; one more round trip drains them.
  auto inside = onMain([] { return SharedEngine::get()->currentlyInsideAoIs(); });
  EXPECT_EQ(inside, (std::set<std::string>{"office"}));
  EXPECT_EQ(AppPreferences::installed().currentAoIs(), "office");
  std::set<std::string> monitored;
  for (const auto& region : onMain([this] { return manager->monitoredRegions(); })) monitored.insert(region.identifier);
  EXPECT_EQ(monitored, (std::set<std::string>{"elsewhere", "home", "office"}));
}

// Presence without tracking: the first fix still reaches the engine (the
// significant-change service) and starts the initial area update, which
// logs its end; with thousands of areas as with a few.
TEST_F(PresenceRouteTest, TheFirstFixWithoutTrackingStartsTheInitialAreaUpdate) {
  testing::LogCapture log;
  auto generated =
      server.admin("POST", "/_admin/areas/generate", R"({"count":5000,"centre":{"lat":52.52,"lng":13.40}})");
  ASSERT_EQ(generated.status, 200) << generated.body;
  ASSERT_EQ(refresh(), 5000u);
  EXPECT_TRUE(onMain([] { return SharedEngine::get()->enableLocationIfPossible(); }));
  onMain([this] {
    platform::Location fix;
    fix.latitude = 52.52;
    fix.longitude = 13.40;
    fix.horizontalAccuracy = 5;
    fix.timestamp = std::chrono::system_clock::now();
    manager->deliverFix(fix);
  });
  // The update goes to the server and back; bounded far beyond its time.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!log.contains("Areas of Interest initial update complete.") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(log.contains("Areas of Interest initial update complete.")) << log.text();
  EXPECT_TRUE(log.contains("Areas of Interest stored: 5000 areas (0 added, 0 changed, 0 removed)")) << log.text();
}

}  // namespace
}  // namespace klaxo::integration
