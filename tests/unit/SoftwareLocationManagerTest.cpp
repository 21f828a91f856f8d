/*
 * Feeds position fixes to the simulated location manager and compares the callbacks, recorded as
 * short texts such as "enter home", with what is expected. Region states are decided when a fix is
 * delivered, but the delegate hears of them only once the main queue runs, so tests deliver, run
 * the queue and then take the events. Most distances are metres east of a fixed centre, which
 * makes a region's radius directly comparable. The tests cover authorization, replaced regions,
 * the exit margin, the distance filter and a replayed route.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "RecordingLocationDelegate.h"
#include "env/FakeEnv.h"
#include "platform/geofence/Sphere.h"
#include "platform/sim/GpxTrack.h"
#include "platform/sim/RouteReplayer.h"
#include "platform/sim/SoftwareLocationManager.h"

namespace klaxo::platform::sim {
namespace {

using Status = LocationAuthorizationStatus;

// Length of one degree along a great circle, from the same earth radius as the geofence code, so
// that distances laid out here agree with those measured there.
constexpr double kMetresPerDegree = geofence::kEarthRadiusMetres * std::numbers::pi / 180.0;
constexpr double kCentreLatitude = 52.52;
constexpr double kCentreLongitude = 13.405;

// A fix `east` metres east of the test centre.
Location fixEast(double east, double accuracy = 10) {
  // A degree of longitude shrinks with the cosine of the latitude, about 0.608 here. 1000 m east
  // is therefore about 0.0148 degrees and not 0.009.
  const double longitude =
      kCentreLongitude + east / (kMetresPerDegree * std::cos(kCentreLatitude * std::numbers::pi / 180.0));
  return Location{kCentreLatitude, longitude, accuracy, -1, -1, {}};
}

CircularRegion circle(std::string identifier, double radius, double east = 0) {
  const Location centre = fixEast(east);
  return CircularRegion{std::move(identifier), centre.latitude, centre.longitude, radius};
}

// Region events only: the route tests do not care about updates.
std::vector<std::string> transitions(std::vector<std::string> events) {
  // rfind(prefix, 0) is 0 only when the event begins with the prefix, and npos otherwise. Both
  // being nonzero means neither prefix fits, so events such as "start home" or "auth 3" are
  // erased.
  std::erase_if(events, [](const std::string& event) { return event.rfind("enter", 0) && event.rfind("exit", 0); });
  return events;
}

class SoftwareLocationManagerTest : public ::testing::Test {
 protected:
  // Replaces the manager of an earlier round but keeps the delegate, so events not yet taken would
  // show up in the next round.
  void make(SoftwareLocationSettings settings = authorized()) {
    manager = std::make_unique<SoftwareLocationManager>(fake.env().scheduler->mainQueue(), settings);
    manager->setDelegate(delegate);
  }
  static SoftwareLocationSettings authorized() {
    SoftwareLocationSettings settings;
    settings.authorizationStatus = Status::AuthorizedAlways;
    return settings;
  }
  // Delivers fixes at these distances east of the centre, runs the callbacks
  // and returns the region transitions they caused.
  std::vector<std::string> walk(const std::vector<double>& distances, double accuracy = 10) {
    // All fixes are delivered before any callback runs; the order of the events still follows the
    // order of the fixes.
    for (double east : distances) manager->deliverFix(fixEast(east, accuracy));
    fake.runUntilIdle();
    return transitions(delegate->take());
  }

  // Members are destroyed in reverse order, so the manager goes before the environment whose queue
  // it uses.
  fake::FakeEnv fake;
  std::shared_ptr<testing::RecordingLocationDelegate> delegate = std::make_shared<testing::RecordingLocationDelegate>();
  std::unique_ptr<SoftwareLocationManager> manager;
};

TEST_F(SoftwareLocationManagerTest, AuthorizationRequestIsAnsweredLaterWithTheConfiguredAnswer) {
  struct Case {
    std::optional<Status> answer;
    std::vector<std::string> events;
    Status after;
  };
  // The number in an "auth" event is that of the new status: 2 denied, 3 always, 4 when in use. No
  // configured answer leaves the prompt open, so there is no event and the status stays
  // undetermined.
  const Case cases[] = {
      {Status::AuthorizedAlways, {"auth 3"}, Status::AuthorizedAlways},
      {Status::AuthorizedWhenInUse, {"auth 4"}, Status::AuthorizedWhenInUse},
      {Status::Denied, {"auth 2"}, Status::Denied},
      {std::nullopt, {}, Status::NotDetermined},
  };
  for (const Case& c : cases) {
    SoftwareLocationSettings settings;
    settings.authorizationAnswer = c.answer;
    make(settings);
    // Asking twice before the answer gives just one callback.
    manager->requestAlwaysAuthorization();
    manager->requestAlwaysAuthorization();
    EXPECT_EQ(manager->authorizationStatus(), Status::NotDetermined);
    EXPECT_TRUE(delegate->events.empty());
    fake.runUntilIdle();
    EXPECT_EQ(delegate->take(), c.events);
    EXPECT_EQ(manager->authorizationStatus(), c.after);
  }
  // The prompt left open is answered when the simulator gives an answer.
  manager->setAuthorizationAnswer(Status::AuthorizedAlways);
  fake.runUntilIdle();
  EXPECT_EQ(delegate->take(), std::vector<std::string>{"auth 3"});
}

TEST_F(SoftwareLocationManagerTest, SimulatorChangesCallBackAndGateTheFixes) {
  make();
  manager->deliverFix(fixEast(0));
  ASSERT_TRUE(manager->location());
  manager->setAuthorizationStatus(Status::AuthorizedAlways);  // unchanged: no call
  manager->setAuthorizationStatus(Status::Denied);
  EXPECT_FALSE(manager->location());
  manager->setAuthorizationStatus(Status::AuthorizedWhenInUse);
  manager->setLocationServicesEnabled(false);
  EXPECT_FALSE(manager->location());
  // location() hides the position while use is denied or services are off, but latestFix() keeps
  // it.
  EXPECT_TRUE(manager->latestFix());
  fake.runUntilIdle();
  // The second "auth 4" comes from switching the services off: it calls back although the status
  // is the same.
  EXPECT_EQ(delegate->take(), (std::vector<std::string>{"auth 2", "auth 4", "auth 4"}));
}

TEST_F(SoftwareLocationManagerTest, StartingARegionWithAKnownIdentifierReplacesIt) {
  make();
  manager->startMonitoringForRegion(circle("home", 100));
  manager->deliverFix(fixEast(0));
  manager->startMonitoringForRegion(circle("home", 100, 1000));
  fake.runUntilIdle();
  ASSERT_EQ(manager->monitoredRegions().size(), 1u);
  EXPECT_NEAR(manager->monitoredRegions()[0].longitude, circle("x", 0, 1000).longitude, 1e-12);
  // Replacing the region causes no "exit home", even though the last fix lies 1000 m from the new
  // centre.
  EXPECT_EQ(delegate->take(), (std::vector<std::string>{"start home", "enter home", "start home"}));
  // The replacement starts undetermined and the next fix settles it.
  EXPECT_EQ(manager->stateOfRegion("home"), RegionState::Unknown);
  EXPECT_EQ(walk({1000}), std::vector<std::string>{"enter home"});

  // The region is found by its identifier alone; this circle has another radius and centre than
  // the monitored one.
  manager->stopMonitoringForRegion(circle("home", 0));
  EXPECT_TRUE(manager->monitoredRegions().empty());
  EXPECT_TRUE(walk({0, 1000}).empty());
  // A region started after a stop takes nothing over from the stopped one.
  manager->startMonitoringForRegion(circle("park", 100, 3000));
  // 1000 m is 2000 m away from the park's centre. That first fix settles the state as outside
  // without an event, since nothing was left.
  EXPECT_EQ(walk({1000, 3000}), std::vector<std::string>{"enter park"});
}

TEST_F(SoftwareLocationManagerTest, RequestedStateComesFromTheLatestFix) {
  struct Case {
    std::optional<double> fixEastMetres;
    std::string answer;
  };
  // The number after "state" is 0 for unknown, 1 for inside and 2 for outside. The radius is 100
  // m, so 50 m is in and 500 m is out.
  const Case cases[] = {{std::nullopt, "state 0 home"}, {50, "state 1 home"}, {500, "state 2 home"}};
  for (const Case& c : cases) {
    make();
    manager->startMonitoringForRegion(circle("home", 100));
    if (c.fixEastMetres) manager->deliverFix(fixEast(*c.fixEastMetres));
    fake.runUntilIdle();
    // Discards the start and enter events so that only the answer to the request is left.
    delegate->take();
    manager->requestStateForRegion(circle("home", 100));
    EXPECT_TRUE(delegate->events.empty()) << "answered later";
    fake.runUntilIdle();
    EXPECT_EQ(delegate->take(), std::vector<std::string>{c.answer});
  }
}

TEST_F(SoftwareLocationManagerTest, ARouteEntersAndLeavesEachRegionExactlyOnce) {
  make();
  manager->startMonitoringForRegion(CircularRegion{"home", 52.52, 13.405, 150});
  // 0.03 degrees of longitude are about 2 km here, so the two 150 m circles are far apart.
  manager->startMonitoringForRegion(CircularRegion{"office", 52.52, 13.435, 150});
  auto track = GpxTrack::load(KLAXO_FIXTURES_DIR "/walk-home-to-office.gpx");
  ASSERT_TRUE(std::holds_alternative<GpxTrack>(track));
  RouteReplayer replayer(fake.env().scheduler->mainQueue(), *fake.env().clock, *manager, std::get<GpxTrack>(track));
  replayer.start();

  // One minute per point: home is left at the third point (270 m out).
  fake.advance(120);
  EXPECT_EQ(transitions(delegate->take()), (std::vector<std::string>{"enter home", "exit home"}));
  fake.advance(3600);
  EXPECT_EQ(transitions(delegate->take()), std::vector<std::string>{"enter office"});
  EXPECT_TRUE(replayer.isFinished());
  EXPECT_EQ(manager->stateOfRegion("home"), RegionState::Outside);
  EXPECT_EQ(manager->stateOfRegion("office"), RegionState::Inside);
}

TEST_F(SoftwareLocationManagerTest, JitterAroundABorderCausesNoRepeatedTransitions) {
  make();
  manager->startMonitoringForRegion(circle("zone", 100));
  fake.runUntilIdle();
  delegate->take();
  // Accuracy 10 m: in at 100 m, out only beyond 120 m.
  EXPECT_EQ(walk({85, 115, 95, 112, 99, 118, 101, 119, 100}), std::vector<std::string>{"enter zone"});
  EXPECT_EQ(walk({121}), std::vector<std::string>{"exit zone"});
  // From outside, the plain radius counts and not the exit border: 101 m and 102 m are close but
  // do not enter, while 99 m on the next line does.
  EXPECT_TRUE(walk({110, 118, 101, 119, 102, 130}).empty());
  EXPECT_EQ(walk({99}), std::vector<std::string>{"enter zone"});
}

TEST_F(SoftwareLocationManagerTest, ExitMarginGrowsWithAccuracyUpToACap) {
  struct Case {
    double accuracy;
    double distance;
    bool exits;
  };
  // The radius is 200 m and the margin is added to it. Accuracy 5 gets the least margin, so 221 is
  // just past 220. Accuracy 50 puts the border at 300, between 290 and 301. Accuracy 500 is capped
  // at 200, a border of 400, so 350 stays inside and 1000 leaves.
  const Case cases[] = {
      {5, 221, true},      // margin 20 m at least
      {50, 290, false},    // margin 100 m
      {50, 301, true},     //
      {500, 350, false},   // a coarse fix: margin capped at 200 m
      {500, 1000, true},   // far away it still decides
      {3000, 5000, true},  //
  };
  for (const Case& c : cases) {
    // A new manager for each case, so that each starts with an undetermined region and enters it
    // first.
    make();
    manager->startMonitoringForRegion(circle("zone", 200));
    EXPECT_EQ(walk({0}), std::vector<std::string>{"enter zone"});
    EXPECT_EQ(walk({c.distance}, c.accuracy).size(), c.exits ? 1u : 0u)
        << "accuracy " << c.accuracy << " at " << c.distance << " m";
  }
}

TEST_F(SoftwareLocationManagerTest, FixesWithoutValidAccuracyDoNotDecideRegions) {
  make();
  manager->startMonitoringForRegion(circle("zone", 100));
  // A negative accuracy marks a fix as invalid. Even right at the centre it leaves the region
  // undetermined.
  EXPECT_TRUE(walk({0}, -1).empty());
  manager->requestStateForRegion(circle("zone", 100));
  fake.runUntilIdle();
  EXPECT_EQ(delegate->take(), std::vector<std::string>{"state 0 zone"});

  EXPECT_EQ(walk({0}), std::vector<std::string>{"enter zone"});
  // An invalid fix 5 km away must not cause an exit; the state from the last valid fix stands.
  EXPECT_TRUE(walk({5000}, -1).empty());
  EXPECT_EQ(manager->stateOfRegion("zone"), RegionState::Inside);
  // The invalid fix is still the latest position the manager knows.
  EXPECT_GT(manager->location()->longitude, kCentreLongitude);
}

TEST_F(SoftwareLocationManagerTest, UpdatesRespectTheDistanceFilter) {
  struct Case {
    double filter;
    std::vector<double> delivered;
  };
  // With a filter of 50 m the distance is counted from the last delivered fix and not from the
  // last one received: 30 is dropped, 60 passes, 80 is only 20 m further, 120 is 60 m from 60 and
  // passes. Without a filter the repeated 120 is delivered too.
  const std::vector<double> fixes = {0, 30, 60, 80, 120, 120};
  const Case cases[] = {{kDistanceFilterNone, fixes}, {50, {0, 60, 120}}};
  for (const Case& c : cases) {
    make();
    manager->setDistanceFilter(c.filter);
    manager->startUpdatingLocation();
    for (double east : fixes) manager->deliverFix(fixEast(east));
    fake.runUntilIdle();
    // The ASSERT keeps the indexing below within both lists.
    ASSERT_EQ(delegate->updates.size(), c.delivered.size());
    for (std::size_t i = 0; i < c.delivered.size(); ++i) {
      EXPECT_NEAR(delegate->updates[i].longitude, fixEast(c.delivered[i]).longitude, 1e-12);
    }
    delegate->updates.clear();
    delegate->take();
  }
}

TEST_F(SoftwareLocationManagerTest, RegionsAreEvaluatedWithoutLocationUpdates) {
  make();
  manager->startMonitoringForRegion(circle("zone", 100));
  // Started and stopped again to show that ending the updates does not end the monitoring of
  // regions.
  manager->startUpdatingLocation();
  manager->stopUpdatingLocation();
  EXPECT_EQ(walk({0, 500}), (std::vector<std::string>{"enter zone", "exit zone"}));
  EXPECT_TRUE(delegate->updates.empty());
}

TEST_F(SoftwareLocationManagerTest, NotificationFlagsSilenceTransitionsButStateIsKept) {
  make();
  CircularRegion quiet = circle("quiet", 100);
  // Only the callback is silenced. The entry must still be recorded, as otherwise the way out to
  // 500 m would not be reported as an exit.
  quiet.notifyOnEntry = false;
  manager->startMonitoringForRegion(quiet);
  EXPECT_TRUE(walk({0}).empty());
  EXPECT_EQ(manager->stateOfRegion("quiet"), RegionState::Inside);
  EXPECT_EQ(walk({500}), std::vector<std::string>{"exit quiet"});
}

TEST_F(SoftwareLocationManagerTest, NothingIsDecidedWhileUseIsNotAuthorized) {
  // Default settings leave the authorization undetermined, so the fix at the centre decides
  // nothing until use is authorized and another fix arrives.
  make(SoftwareLocationSettings{});
  manager->startMonitoringForRegion(circle("zone", 100));
  EXPECT_TRUE(walk({0}).empty());
  manager->setAuthorizationStatus(Status::AuthorizedAlways);
  EXPECT_EQ(walk({0}), std::vector<std::string>{"enter zone"});
}

TEST_F(SoftwareLocationManagerTest, CallbacksOfADestroyedManagerAreDropped) {
  make();
  manager->startMonitoringForRegion(circle("zone", 100));
  manager->deliverFix(fixEast(0));
  // The enter callback is already queued at this point. The delegate is still alive, so an event
  // would be recorded if the callback ran.
  manager.reset();
  fake.runUntilIdle();
  EXPECT_TRUE(delegate->events.empty());
}

TEST_F(SoftwareLocationManagerTest, StatusSummaryShowsFixAuthorizationAndRegions) {
  make();
  manager->startMonitoringForRegion(circle("zone", 100));
  manager->deliverFix(fixEast(0));
  // The queue has not run yet, but the summary already shows the region as inside.
  const auto summary = manager->statusSummary();
  EXPECT_EQ(summary["authorization"], "always");
  EXPECT_EQ(summary["authorizationStatus"], 3);
  EXPECT_DOUBLE_EQ(summary["location"]["latitude"].get<double>(), kCentreLatitude);
  ASSERT_EQ(summary["monitoredRegions"].size(), 1u);
  EXPECT_EQ(summary["monitoredRegions"][0]["identifier"], "zone");
  EXPECT_EQ(summary["monitoredRegions"][0]["state"], "inside");
  EXPECT_EQ(SoftwareLocationManager::parseAuthorization("whenInUse"), Status::AuthorizedWhenInUse);
  // An unknown text gives no status rather than a default one.
  EXPECT_EQ(SoftwareLocationManager::parseAuthorization("sometimes"), std::nullopt);
}

}  // namespace
}  // namespace klaxo::platform::sim
