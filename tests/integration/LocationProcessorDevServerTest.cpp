/*
 * Feeds lists of areas to the devserver through its admin requests, has the engine refresh from
 * it, and compares what was stored and monitored. refresh() gives the number of areas taken in,
 * which the tests check against the list they posted. Engine and location manager state is read
 * inside onMain().
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "EngineFixture.h"
#include "pembra/SharedEngine.h"
#include "platform/fake/FakeLocationManager.h"

namespace klaxo::integration {
namespace {

// The engine against the devserver's areas of interest, with a scripted
// location manager.
class LocationProcessorDevServerTest : public EngineFixture {
 protected:
  void SetUp() override {
    // The engine gets the same manager object the test holds, so a test can set its status and
    // inspect its regions.
    start([this](platform::Env&) { return manager; });
  }

  std::shared_ptr<platform::fake::FakeLocationManager> manager =
      std::make_shared<platform::fake::FakeLocationManager>();
};

TEST_F(LocationProcessorDevServerTest, GeneratedListIsStoredAndEveryAreaMonitored) {
  ASSERT_EQ(server.admin("POST", "/_admin/areas/generate", R"({"count":500,"seed":3,"spread":1})").status, 200);
  // Authorization is granted before location is enabled, since the call below is expected to
  // return true.
  manager->status = platform::LocationAuthorizationStatus::AuthorizedAlways;
  EXPECT_TRUE(onMain([] { return SharedEngine::get()->enableLocationIfPossible(); }));
  EXPECT_EQ(refresh(), 500u);
  EXPECT_EQ(onMain([this] { return manager->monitoredRegions().size(); }), 500u);
  auto requests = server.recordedRequests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().method, "GET");
  EXPECT_EQ(requests.back().target, "/v1/areas-of-interest?syncedDeviceTypes=desktop");
  // rfind with position 0 matches only at the start, so this is a prefix test. A missing header
  // becomes "" and fails it.
  EXPECT_EQ(requests.back().header("Authorization").value_or("").rfind("Bearer ", 0), 0u);
  EXPECT_TRUE(requests.back().headerValues("X-Tarvel-Client").empty());

  // A smaller list replaces it; unchanged areas keep their regions.
  ASSERT_EQ(server.admin("POST", "/_admin/areas/generate", R"({"count":200,"seed":3,"spread":1})").status, 200);
  // Counted before the second refresh. The list shrinks from 500 to 200 with the same seed, so an
  // equal count afterwards shows that the kept areas were not started again.
  const auto startedBefore = onMain([this] { return manager->started.size(); });
  EXPECT_EQ(refresh(), 200u);
  EXPECT_EQ(onMain([this] { return manager->monitoredRegions().size(); }), 200u);
  EXPECT_EQ(onMain([this] { return manager->started.size(); }), startedBefore);
}

TEST_F(LocationProcessorDevServerTest, MalformedElementsAreSkipped) {
  // Only A1 is complete: A2 has no geometryValue, and the third element has a number where the id
  // should be a string. The refresh therefore yields 1.
  const std::string areas = R"({"data":[
    {"id":"A1","name":"Lobby","geometryValue":{"geometry":{"coordinates":[-93.1,44.9]},"properties":{"radiusInM":250.7}}},
    {"id":"A2","name":"No geometry"},
    {"id":3,"geometryValue":{"geometry":{"coordinates":[1,2]},"properties":{"radiusInM":5}}}]})";
  ASSERT_EQ(server.admin("POST", "/_admin/areas", areas).status, 200);
  EXPECT_EQ(refresh(), 1u);
  auto radius = onMain([] {
    auto aoi = SharedEngine::get()->fetchAOIById("A1");
    // -1 stands for an area that was not stored, so it cannot be mistaken for a radius.
    return aoi ? aoi->radius() : -1;
  });
  // The fraction of 250.7 is cut off, not rounded up to 251.
  EXPECT_EQ(radius, 250);
}

TEST_F(LocationProcessorDevServerTest, WithoutATokenTheStoreStaysAsItWas) {
  ASSERT_EQ(server.admin("POST", "/_admin/areas/generate", R"({"count":3})").status, 200);
  EXPECT_EQ(refresh(), 3u);
  // Replaces the working authorization with tokens the server did not issue.
  OAuth2Utils::setAuthorization(OAuth2Utils::authToKeychain("bogus", "bogus", 4102444800000, std::nullopt));
  EXPECT_EQ(refresh(), 0u);
  // The 0 above counts what this refresh brought in. The three areas from the earlier one are
  // still stored.
  EXPECT_EQ(onMain([] { return SharedEngine::get()->fetchCurrentAOIs().size(); }), 3u);
  EXPECT_TRUE(onMain([] { return SharedEngine::get()->updatingStaleAreasOfInterest(); }));
}

}  // namespace
}  // namespace klaxo::integration
