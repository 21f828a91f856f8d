/*
 * Exercises region monitoring with made-up fixes on the meridian of longitude 0, where the
 * distance to a region at the origin is just the metres asked for. The service remembers a state
 * for each region and evaluate reports changes against it, so a test must first bring a region
 * inside before it can see an exit.
 */
#include <gtest/gtest.h>

#include <numbers>

#include "platform/geofence/GeofenceService.h"
#include "platform/geofence/Sphere.h"

namespace klaxo::platform::geofence {
namespace {

// One degree along a meridian: the circumference 2 x pi x R divided by 360.
constexpr double kMetresPerDegree = kEarthRadiusMetres * std::numbers::pi / 180.0;

// A fix the given metres north of the equator at longitude 0.
Location northOfOrigin(double metres, double accuracy) {
  return Location{.latitude = metres / kMetresPerDegree, .longitude = 0, .horizontalAccuracy = accuracy};
}

std::vector<std::string> identifiers(const std::vector<CircularRegion>& regions) {
  std::vector<std::string> names;
  for (const auto& region : regions) names.push_back(region.identifier);
  return names;
}

std::vector<std::string> identifiers(const std::vector<const CircularRegion*>& regions) {
  std::vector<std::string> names;
  for (const auto* region : regions) names.push_back(region->identifier);
  return names;
}

// A region of 100 m at the origin: in at the edge, out only past the edge by
// twice the fix's accuracy, kept between 20 and 200 m.
TEST(GeofenceServiceTest, LeavesOnlyPastTheEdgeByTheAccuracysMargin) {
  struct Case {
    double metres;
    double accuracy;
    bool exits;
  };
  // With the radius of 100 m: accuracy 5 gives 10, raised to 20, so the exit lies past 120 m; 40
  // gives 80, so past 180 m; 500 gives 1000, cut to 200, so past 300 m. Each pair sits 1 m to
  // either side.
  const Case cases[] = {
      {119, 5, false},   {121, 5, true},    // margin 20 m at least
      {179, 40, false},  {181, 40, true},   // 2 x 40 m
      {299, 500, false}, {301, 500, true},  // margin 200 m at most
  };
  for (const auto& c : cases) {
    GeofenceService service;
    ASSERT_TRUE(service.startMonitoring({.identifier = "a", .radius = 100}));
    // A fix right on the edge counts as inside, and gives the next fix a state to leave.
    EXPECT_EQ(identifiers(service.evaluate(northOfOrigin(100, 5)).entered), std::vector<std::string>{"a"});
    auto transitions = service.evaluate(northOfOrigin(c.metres, c.accuracy));
    EXPECT_EQ(transitions.exited.size(), c.exits ? 1u : 0u) << c.metres << " m, accuracy " << c.accuracy;
    EXPECT_EQ(service.stateOf("a"), c.exits ? RegionState::Outside : RegionState::Inside);
  }
}

TEST(GeofenceServiceTest, AStateRequestSettlesAnUndeterminedRegionSoTheNextFixIsNoEntry) {
  GeofenceService service;
  ASSERT_TRUE(service.startMonitoring({.identifier = "a", .radius = 100}));
  // Without a fix there is nothing to measure from, so the region stays undetermined.
  EXPECT_EQ(service.determineState({.identifier = "a"}, std::nullopt).second, RegionState::Unknown);
  auto [region, state] = service.determineState({.identifier = "a"}, northOfOrigin(10, 5));
  EXPECT_EQ(state, RegionState::Inside);
  EXPECT_EQ(region.radius, 100) << "the monitored region answers, not the one asked with";
  EXPECT_TRUE(service.evaluate(northOfOrigin(20, 5)).entered.empty());
}

TEST(GeofenceServiceTest, RefusesRegionsThatNameNoCircleAndListsOnlyThoseAskingToBeTold) {
  GeofenceService service;
  EXPECT_FALSE(service.startMonitoring({.identifier = "pole", .latitude = 91, .radius = 10}));
  EXPECT_FALSE(service.startMonitoring({.identifier = "negative", .radius = -1}));
  ASSERT_TRUE(service.startMonitoring({.identifier = "b", .radius = 50}));
  ASSERT_TRUE(service.startMonitoring({.identifier = "a", .radius = 50}));
  ASSERT_TRUE(service.startMonitoring({.identifier = "quiet", .radius = 50, .notifyOnEntry = false}));
  // Added as b, a, quiet but expected in order of identifier.
  EXPECT_EQ(identifiers(service.monitoredRegions()), (std::vector<std::string>{"a", "b", "quiet"}));
  EXPECT_EQ(identifiers(service.evaluate(northOfOrigin(0, 5)).entered), (std::vector<std::string>{"a", "b"}));
  // notifyOnEntry withholds only the report; the state still moves to Inside.
  EXPECT_EQ(service.stateOf("quiet"), RegionState::Inside);
  service.stopMonitoring("b");
  // Stopping drops the state along with the region.
  EXPECT_EQ(service.stateOf("b"), RegionState::Unknown);
}

}  // namespace
}  // namespace klaxo::platform::geofence
