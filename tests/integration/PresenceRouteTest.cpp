#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "DevServerFixture.h"
#include "Klaxo/LocationProcessor.h"
#include "pembra/Rest/OAuth2Utils.h"
#include "platform/fake/FakeEnv.h"
#include "platform/linux/CurlHttpClient.h"
#include "platform/linux/LinuxEnv.h"
#include "platform/sim/GpxTrack.h"
#include "platform/sim/RouteReplayer.h"
#include "platform/sim/SoftwareLocationManager.h"
#include "preferences/AppPreferences.h"

namespace klaxo::integration {
namespace {

nlohmann::json area(const std::string& id, double latitude, double longitude, double radius) {
  return {{"id", id},
          {"name", id},
          {"geometryValue",
           {{"geometry", {{"type", "Point"}, {"coordinates", {longitude, latitude}}}},
            {"properties", {{"radiusInM", radius}}}}}};
}

// The engine with the real software location manager on the Linux Env
// (Asio, curl, SQLite), the devserver's areas and a GPX walk replayed fast.
class PresenceRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.isRunning());
    made = platform::linux_adapter::makeLinuxEnv({data.path(), platform::fake::projectResourcesDirectory(), {}});
    made.env->httpClient = std::make_shared<platform::linux_adapter::CurlHttpClient>();
    platform::sim::SoftwareLocationSettings settings;
    settings.authorizationStatus = platform::LocationAuthorizationStatus::AuthorizedAlways;
    manager = std::make_shared<platform::sim::SoftwareLocationManager>(made.env->scheduler->mainQueue(), settings);
    made.env->locationManagerFactory = [manager = manager] { return manager; };
    made.env->application = std::make_shared<platform::BasicApplication>();
    platform::Env::install(made.env);
    ASSERT_FALSE(
        made.env->objectStore->addSQLiteStore(made.env->fileSystem->documentsDirectory() / "KlaxoMobile.sqlite"));
    mainLoop = std::thread([this] { made.scheduler->runMainLoop(); });
    AppPreferences::setApiUrl(server.baseUrl());
    AppPreferences::setUserId(std::string("user-1"));
    auto issued = server.issueTokens("user-1", 3600);
    OAuth2Utils::setAuthorization(
        OAuth2Utils::authToKeychain(issued.accessToken, issued.refreshToken, issued.expiresAt, std::nullopt));
  }

  template <typename Work>
  auto onMain(Work work) {
    using Result = decltype(work());
    auto promise = std::make_shared<std::promise<Result>>();
    made.env->scheduler->mainQueue().post([promise, work] {
      if constexpr (std::is_void_v<Result>) {
        work();
        promise->set_value();
      } else {
        promise->set_value(work());
      }
    });
    auto future = promise->get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return future.get();
  }

  void TearDown() override {
    onMain([this] {
      replayer.reset();
      LocationProcessor::resetSharedInstanceForTesting();
    });
    made.scheduler->stopMainLoop();
    if (mainLoop.joinable()) mainLoop.join();
    OAuth2Utils::resetSharedInstanceForTesting();
    platform::Env::install(nullptr);
  }

  DevServerFixture server;
  platform::fake::TemporaryDirectory data;
  platform::linux_adapter::LinuxEnv made;
  std::thread mainLoop;
  std::shared_ptr<platform::sim::SoftwareLocationManager> manager;
  std::unique_ptr<platform::sim::RouteReplayer> replayer;
};

TEST_F(PresenceRouteTest, WalkingFromHomeToTheOfficeEndsInsideTheOffice) {
  auto seeded =
      server.admin("POST", "/_admin/areas",
                   nlohmann::json::array({area("home", 52.5200, 13.4050, 150), area("office", 52.5200, 13.4350, 150),
                                          area("elsewhere", 48.8566, 2.3522, 500)})
                       .dump());
  ASSERT_EQ(seeded.status, 200) << seeded.body;

  auto stored = std::make_shared<std::promise<std::size_t>>();
  onMain([stored] {
    LocationProcessor::sharedInstance()->updateAOIsWithCompletionHandler(
        [stored](std::vector<AOI> aois) { stored->set_value(aois.size()); });
  });
  auto storedFuture = stored->get_future();
  ASSERT_EQ(storedFuture.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ASSERT_EQ(storedFuture.get(), 3u);
  EXPECT_TRUE(onMain([] { return LocationProcessor::sharedInstance()->enableLocationIfPossible(); }));

  auto track = platform::sim::GpxTrack::load(std::string(KLAXO_FIXTURES_DIR) + "/walk-home-to-office.gpx");
  ASSERT_TRUE(std::holds_alternative<platform::sim::GpxTrack>(track));
  auto finished = std::make_shared<std::promise<void>>();
  onMain([&] {
    platform::sim::RouteReplaySettings settings;
    settings.speedFactor = 600;  // a minute between points becomes 0.1 s
    replayer = std::make_unique<platform::sim::RouteReplayer>(made.env->scheduler->mainQueue(), *manager,
                                                              std::get<platform::sim::GpxTrack>(track), settings);
    replayer->start([finished] { finished->set_value(); });
  });
  ASSERT_EQ(finished->get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

  // Callbacks of the last fix are posted behind it; one more round trip drains them.
  auto inside = onMain([] { return LocationProcessor::sharedInstance()->currentlyInsideAoIs(); });
  EXPECT_EQ(inside, (std::set<std::string>{"office"}));
  EXPECT_EQ(AppPreferences::currentAoIs(), "office");
  std::set<std::string> monitored;
  for (const auto& region : onMain([this] { return manager->monitoredRegions(); })) monitored.insert(region.identifier);
  EXPECT_EQ(monitored, (std::set<std::string>{"elsewhere", "home", "office"}));
}

}  // namespace
}  // namespace klaxo::integration
