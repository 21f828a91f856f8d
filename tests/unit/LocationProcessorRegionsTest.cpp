/*
 * Drives the monitored regions of the location processor against a fake location manager on
 * virtual time. Rebuild tests store areas, activate presence and compare the regions the manager
 * was told to start or stop with the engine's inside set and the stored preference. Event tests
 * feed region states and fixes through the manager and count the presence or tracking updates that
 * follow. Delays are checked just before and exactly at the limit, so fake.advance has to come
 * between the trigger and the check.
 */
#include "LocationProcessorFixture.h"
#include "pembra/SharedEngine.h"

namespace klaxo::testing {
namespace {

using platform::ApplicationState;
using platform::CircularRegion;
using platform::RegionState;

class LocationProcessorRegionsTest : public LocationProcessorTest {
 protected:
  static CircularRegion region(const std::string& id, double lat, double lng, double radius) {
    CircularRegion result;
    result.identifier = id;
    result.latitude = lat;
    result.longitude = lng;
    result.radius = radius;
    return result;
  }
  bool wasStarted(const std::string& id) {
    for (const auto& started : manager->started) {
      if (started.identifier == id) return true;
    }
    return false;
  }
  // The timestamp is relative to the virtual clock at the time of the call, so the same argument
  // gives a later fix after an advance. Negative seconds give a fix in the past. The cast turns
  // fractional seconds into whole clock ticks.
  platform::Location fixAt(double secondsFromNow) {
    platform::Location fix;
    fix.latitude = 44.9;
    fix.longitude = -93.1;
    fix.horizontalAccuracy = 10;
    fix.timestamp = fake.env().clock->now() +
                    std::chrono::duration_cast<platform::WallTime::duration>(platform::Seconds(secondsFromNow));
    return fix;
  }
};

// The setup would call for work on both sides: X has no area and A1 has no region. With presence
// inactive neither is touched, and no timer is left behind.
TEST_F(LocationProcessorRegionsTest, RebuildWhilePresenceIsInactiveDoesNothing) {
  manager->addMonitoredRegion(region("X", 1, 1, 100));
  engine().updateCoreDataWithAOIs({area("A1", 44.9, -93.1, 100)});
  engine().createLocationManagerIfNeeded();
  engine().updateLocationServicesAndRebuildPresence();
  EXPECT_TRUE(manager->started.empty());
  EXPECT_TRUE(manager->stopped.empty());
  EXPECT_EQ(fake.scheduler().pendingCount(), 0u);
}

TEST_F(LocationProcessorRegionsTest, RegionsMatchWithinTheToleranceAndByTruncatedRadius) {
  struct Case {
    double latitudeShift;
    double radius;
    bool kept;
  };
  // A shift of 0.00004 degrees still matches and 0.0001 does not, in either direction. The
  // region's radius is cut to a whole number before comparing: 100.9 becomes 100 and matches the
  // area, while 99.9 becomes 99 and does not.
  const Case cases[] = {
      {0.0, 100.0, true},      {0.00004, 100.0, true}, {-0.00004, 100.0, true}, {0.0001, 100.0, false},
      {-0.0001, 100.0, false}, {0.0, 100.9, true},     {0.0, 99.9, false},      {0.0, 101.0, false},
  };
  for (const auto& c : cases) {
    SharedEngine::set(nullptr);
    auto processor = std::make_shared<CountingLocationProcessor>(fake.env());
    for (const auto& existing : manager->monitoredRegions()) manager->stopMonitoringForRegion(existing);
    // Regions left from the previous case are removed first, so an empty started list at the end
    // means that this case's region was kept.
    manager->started.clear();
    manager->addMonitoredRegion(region("A1", 44.9 + c.latitudeShift, -93.1, c.radius));
    processor->updateCoreDataWithAOIs({area("A1", 44.9, -93.1, 100)});
    processor->setCurrentlyInsideAoIs({"A1"});
    AppPreferences::installed().setCurrentAoIs(std::string("A1"));
    processor->createLocationManagerIfNeeded();
    processor->setIsPresenceActive(true);
    processor->updateLocationServicesAndRebuildPresence();

    // A region that is kept leaves the user inside A1. One that is replaced drops A1 from the
    // inside set, because the new region has not reported a state yet.
    EXPECT_EQ(manager->started.empty(), c.kept) << c.latitudeShift << " " << c.radius;
    EXPECT_EQ(processor->currentlyInsideAoIs().count("A1"), c.kept ? 1u : 0u);
    // The preference keeps the identifier until the next entry or exit.
    EXPECT_EQ(AppPreferences::installed().currentAoIs().value_or(""), "A1");
    ASSERT_EQ(manager->monitoredRegions().size(), 1u);
    // The latitude tells which region survived: the shifted one that was there before, or a new
    // one placed at the area's own 44.9.
    EXPECT_DOUBLE_EQ(manager->monitoredRegions().front().latitude, c.kept ? 44.9 + c.latitudeShift : 44.9);
  }
}

TEST_F(LocationProcessorRegionsTest, NewRegionsUseTheAreaAndAreClampedToTheMaximum) {
  // The limit has to be set before activate, since the rebuild reads it while making the regions.
  // A radius of 250 passes unchanged and 5000 becomes 2000.
  manager->maximumDistance = 2000;
  LogCapture log;
  activate({area("A1", 44.9, -93.1, 250, "Lobby"), area("BIG", 45, -93, 5000, "County")});
  ASSERT_EQ(manager->started.size(), 2u);
  const auto a1 = manager->started[0];
  EXPECT_EQ(a1.identifier, "A1");
  EXPECT_DOUBLE_EQ(a1.latitude, 44.9);
  EXPECT_DOUBLE_EQ(a1.longitude, -93.1);
  EXPECT_EQ(a1.radius, 250);
  EXPECT_TRUE(a1.notifyOnEntry);
  EXPECT_TRUE(a1.notifyOnExit);
  EXPECT_EQ(manager->started[1].radius, 2000);
  const std::string line = "AoI BIG (County) radius 5000.0 too large, using 2000.0";
  EXPECT_TRUE(log.contains(line));

  // The clamped region never matches its area, so every rebuild says so again.
  engine().updateLocationServicesAndRebuildPresence();
  const std::string text = log.text();
  // The second search begins one character after the first match, so it succeeds only if the line
  // was logged twice.
  EXPECT_NE(text.find(line, text.find(line) + 1), std::string::npos);
  // A1 and BIG from the first rebuild, then BIG again; A1 matched its area and was not restarted.
  EXPECT_EQ(manager->started.size(), 3u);
}

TEST_F(LocationProcessorRegionsTest, RegionsWithoutAStoredAreaAreStopped) {
  manager->addMonitoredRegion(region("STRAY", 1, 1, 100));
  // Both ids are stored as inside beforehand. STRAY has to vanish from the set and the preference
  // together with its region, while A1 stays because an area backs it.
  AppPreferences::installed().setCurrentAoIs(std::string("STRAY,A1"));
  activate({area("A1", 44.9, -93.1, 250)});
  EXPECT_EQ(manager->stopped, std::vector<std::string>{"STRAY"});
  EXPECT_EQ(engine().currentlyInsideAoIs(), std::set<std::string>{"A1"});
  EXPECT_EQ(AppPreferences::installed().currentAoIs().value_or(""), "A1");
}

// In the background the request goes out during the rebuild, and the step three seconds later adds
// no second one. In the foreground that later step makes the first request, so both states end
// with a single A1.
TEST_F(LocationProcessorRegionsTest, RegionStatesAreRequestedAtOnceOnlyInTheBackground) {
  for (auto state : {ApplicationState::Background, ApplicationState::Active}) {
    application->setState(state);
    manager->stateRequests.clear();
    activate({area("A1", 44.9, -93.1, 250)});
    const bool background = state == ApplicationState::Background;
    EXPECT_EQ(manager->stateRequests.size(), background ? 1u : 0u);
    fake.advance(2.9);
    EXPECT_EQ(manager->stateRequests.size(), background ? 1u : 0u);
    fake.advance(0.1);
    EXPECT_EQ(manager->stateRequests, std::vector<std::string>(background ? 1 : 1, "A1"));
  }
}

TEST_F(LocationProcessorRegionsTest, RebuildSchedulesOnePresenceUpdateThreeSecondsLater) {
  activate({area("A1", 44.9, -93.1, 250)});
  fake.advance(2.9);
  EXPECT_EQ(engine().presenceUpdates, 0);
  fake.advance(0.1);
  EXPECT_EQ(engine().presenceUpdates, 1);
}

TEST_F(LocationProcessorRegionsTest, ThreeEntriesWithinThreeSecondsSendOnePresenceUpdate) {
  activate({area("A1", 44.9, -93.1, 250), area("A2", 45, -93, 250), area("A3", 46, -93, 250)});
  // Lets the update scheduled by the rebuild itself fire, so that the count below covers the
  // entries alone.
  fake.advance(3);
  engine().presenceUpdates = 0;

  manager->enter("A1");
  fake.advance(1);
  manager->enter("A2");
  fake.advance(1);
  manager->enter("A3");
  // The entries come at 0, 1 and 2 seconds, so the last restart is due at 5. This advance stops at
  // 4.9.
  fake.advance(2.9);
  EXPECT_EQ(engine().presenceUpdates, 0) << "each entry restarts the 3 seconds";
  fake.advance(0.1);
  EXPECT_EQ(engine().presenceUpdates, 1);
  fake.advance(10);
  EXPECT_EQ(engine().presenceUpdates, 1);
  EXPECT_EQ(engine().currentlyInsideAoIs(), (std::set<std::string>{"A1", "A2", "A3"}));
  // The list is compared as a set, so the order in which identifiers are stored does not matter.
  auto stored = AppPreferences::splitIdentifierList(AppPreferences::installed().currentAoIs());
  EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()), (std::set<std::string>{"A1", "A2", "A3"}));
}

TEST_F(LocationProcessorRegionsTest, EntryThatMatchesTheReportedSetSchedulesNothing) {
  activate({area("A1", 44.9, -93.1, 250)});
  fake.advance(3);
  engine().presenceUpdates = 0;
  // The last update already reported A1. Entering it makes the inside set equal to the reported
  // one, so no update is due, yet the fix is still recorded.
  engine().setLastPresenceUpdateIncludedAoIs({"A1"});
  manager->currentLocation = fixAt(0);
  manager->determineState(RegionState::Inside, "A1");
  EXPECT_TRUE(engine().lastUpdatedLocation());
  fake.advance(5);
  EXPECT_EQ(engine().presenceUpdates, 0);

  manager->exit("A1");
  EXPECT_TRUE(engine().currentlyInsideAoIs().empty());
  // The fallback "?" tells a stored empty list from a missing preference: after the last exit the
  // value is present and empty.
  EXPECT_EQ(AppPreferences::installed().currentAoIs().value_or("?"), "");
  fake.advance(3);
  EXPECT_EQ(engine().presenceUpdates, 1);
}

TEST_F(LocationProcessorRegionsTest, UnknownStateChangesNothing) {
  activate({area("A1", 44.9, -93.1, 250)});
  fake.advance(3);
  engine().presenceUpdates = 0;
  manager->determineState(RegionState::Unknown, "A1");
  // Outside for an area the user was not in is no change either, so it schedules no update and
  // records no location.
  manager->determineState(RegionState::Outside, "A1");
  EXPECT_TRUE(engine().currentlyInsideAoIs().empty());
  fake.advance(5);
  EXPECT_EQ(engine().presenceUpdates, 0);
  EXPECT_FALSE(engine().lastUpdatedLocation());
}

TEST_F(LocationProcessorRegionsTest, PresenceUpdateAfterDelayReplacesThePendingOne) {
  engine().sendPresenceUpdateAfterDelay(10);
  fake.advance(5);
  engine().sendPresenceUpdateAfterDelay(10);
  // The first update was due at 10 seconds and the second at 15. At 14.9 the count is still zero,
  // which shows that the first was cancelled.
  fake.advance(9.9);
  EXPECT_EQ(engine().presenceUpdates, 0);
  fake.advance(0.1);
  EXPECT_EQ(engine().presenceUpdates, 1);
}

TEST_F(LocationProcessorRegionsTest, LocationUpdatesRefreshTheAreasFirstAndAfterEightHours) {
  signIn();
  http->setHandler([](const platform::HttpRequest&) -> std::optional<platform::HttpResult> {
    return platform::fake::makeJsonResponse(200, R"({"data":[]})");
  });
  activate({});
  LogCapture log;
  auto areaRequests = [&] { return http->requestCount(); };

  // Without an earlier fix the areas are fetched at once. Of the two fixes the later one, last in
  // the list, becomes the last updated location.
  manager->updateLocations({fixAt(-5), fixAt(0)});
  fake.runUntilIdle();
  EXPECT_EQ(areaRequests(), 1u);
  EXPECT_TRUE(log.contains("Areas of Interest initial update complete."));
  EXPECT_EQ(engine().trackingUpdates, 1);
  EXPECT_EQ(engine().lastUpdatedLocation()->timestamp, fixAt(0).timestamp);

  fake.advance(600);
  manager->updateLocations({fixAt(0)});
  fake.runUntilIdle();
  EXPECT_EQ(areaRequests(), 1u) << "ten minutes is recent";
  EXPECT_EQ(engine().trackingUpdates, 2);

  fake.advance(9 * 3600);
  manager->updateLocations({fixAt(0)});
  fake.runUntilIdle();
  EXPECT_EQ(areaRequests(), 2u);
  EXPECT_TRUE(log.contains("Areas of Interest update due to SLC/8hr gap complete."));
  EXPECT_EQ(engine().trackingUpdates, 3);
}

TEST_F(LocationProcessorRegionsTest, EightHoursExactlyIsNotStale) {
  signIn();
  http->setHandler([](const platform::HttpRequest&) -> std::optional<platform::HttpResult> {
    return platform::fake::makeJsonResponse(200, R"({"data":[]})");
  });
  engine().createLocationManagerIfNeeded();
  // Seeding a last fix avoids the initial refresh, so the age of that fix alone decides. At
  // exactly 28800 seconds, eight hours, nothing is fetched; the new fix then restarts the measure,
  // and 28800.5 seconds later a fetch follows.
  engine().setLastUpdatedLocation(fixAt(0));
  fake.advance(28800);
  manager->updateLocations({fixAt(0)});
  fake.runUntilIdle();
  EXPECT_EQ(http->requestCount(), 0u);
  fake.advance(28800.5);
  manager->updateLocations({fixAt(0)});
  fake.runUntilIdle();
  EXPECT_EQ(http->requestCount(), 1u);
}

}  // namespace
}  // namespace klaxo::testing
