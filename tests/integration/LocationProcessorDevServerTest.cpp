#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "DevServerFixture.h"
#include "Klaxo/LocationProcessor.h"
#include "pembra/Rest/OAuth2Utils.h"
#include "platform/fake/FakeEnv.h"
#include "platform/fake/FakeLocationManager.h"
#include "platform/linux/CurlHttpClient.h"
#include "platform/linux/LinuxEnv.h"
#include "preferences/AppPreferences.h"

namespace klaxo::integration {
namespace {

// The engine on the real Linux Env (Asio main queue, curl, SQLite file)
// against the devserver's areas of interest.
class LocationProcessorDevServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.isRunning());
    made = platform::linux_adapter::makeLinuxEnv({data.path(), platform::fake::projectResourcesDirectory(), {}});
    made.env->httpClient = std::make_shared<platform::linux_adapter::CurlHttpClient>();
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
  // Runs work on the main queue and waits for it.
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
    onMain([] { LocationProcessor::resetSharedInstanceForTesting(); });
    made.scheduler->stopMainLoop();
    if (mainLoop.joinable()) mainLoop.join();
    OAuth2Utils::resetSharedInstanceForTesting();
    platform::Env::install(nullptr);
  }

  // The explicit refresh; the number of areas its completion received.
  std::size_t refresh() {
    auto received = std::make_shared<std::promise<std::size_t>>();
    onMain([received] {
      LocationProcessor::sharedInstance()->updateAOIsWithCompletionHandler(
          [received](std::vector<AOI> aois) { received->set_value(aois.size()); });
    });
    auto future = received->get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return future.get();
  }

  DevServerFixture server;
  platform::fake::TemporaryDirectory data;
  platform::linux_adapter::LinuxEnv made;
  std::thread mainLoop;
  std::shared_ptr<platform::fake::FakeLocationManager> manager =
      std::make_shared<platform::fake::FakeLocationManager>();
};

TEST_F(LocationProcessorDevServerTest, GeneratedListIsStoredAndEveryAreaMonitored) {
  ASSERT_EQ(server.admin("POST", "/_admin/areas/generate", R"({"count":500,"seed":3,"spread":1})").status, 200);
  manager->status = platform::LocationAuthorizationStatus::AuthorizedAlways;
  EXPECT_TRUE(onMain([] { return LocationProcessor::sharedInstance()->enableLocationIfPossible(); }));
  EXPECT_EQ(refresh(), 500u);
  EXPECT_EQ(onMain([this] { return manager->monitoredRegions().size(); }), 500u);
  auto requests = server.recordedRequests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().method, "GET");
  EXPECT_EQ(requests.back().target, "/v1/areas-of-interest?syncedDeviceTypes=desktop");
  EXPECT_EQ(requests.back().header("Authorization").value_or("").rfind("Bearer ", 0), 0u);
  EXPECT_TRUE(requests.back().headerValues("X-Tarvel-Client").empty());

  // A smaller list replaces it; unchanged areas keep their regions.
  ASSERT_EQ(server.admin("POST", "/_admin/areas/generate", R"({"count":200,"seed":3,"spread":1})").status, 200);
  const auto startedBefore = onMain([this] { return manager->started.size(); });
  EXPECT_EQ(refresh(), 200u);
  EXPECT_EQ(onMain([this] { return manager->monitoredRegions().size(); }), 200u);
  EXPECT_EQ(onMain([this] { return manager->started.size(); }), startedBefore);
}

TEST_F(LocationProcessorDevServerTest, MalformedElementsAreSkipped) {
  const std::string areas = R"({"data":[
    {"id":"A1","name":"Lobby","geometryValue":{"geometry":{"coordinates":[-93.1,44.9]},"properties":{"radiusInM":250.7}}},
    {"id":"A2","name":"No geometry"},
    {"id":3,"geometryValue":{"geometry":{"coordinates":[1,2]},"properties":{"radiusInM":5}}}]})";
  ASSERT_EQ(server.admin("POST", "/_admin/areas", areas).status, 200);
  EXPECT_EQ(refresh(), 1u);
  auto radius = onMain([] {
    auto aoi = LocationProcessor::sharedInstance()->fetchAOIById("A1");
    return aoi ? aoi->radius() : -1;
  });
  EXPECT_EQ(radius, 250);
}

TEST_F(LocationProcessorDevServerTest, WithoutATokenTheStoreStaysAsItWas) {
  ASSERT_EQ(server.admin("POST", "/_admin/areas/generate", R"({"count":3})").status, 200);
  EXPECT_EQ(refresh(), 3u);
  OAuth2Utils::setAuthorization(OAuth2Utils::authToKeychain("bogus", "bogus", 4102444800000, std::nullopt));
  EXPECT_EQ(refresh(), 0u);
  EXPECT_EQ(onMain([] { return LocationProcessor::sharedInstance()->fetchCurrentAOIs().size(); }), 3u);
  EXPECT_TRUE(onMain([] { return LocationProcessor::sharedInstance()->updatingStaleAreasOfInterest(); }));
}

}  // namespace
}  // namespace klaxo::integration
