#include <gtest/gtest.h>

#include "RecordingLocationDelegate.h"
#include "env/FakeEnv.h"
#include "platform/sim/RouteReplayer.h"

namespace klaxo::platform::sim {
namespace {

GpxTrack parsed(const char* xml) { return std::get<GpxTrack>(GpxTrack::parse(xml)); }

// Three points 0.001 degrees of latitude (about 111 m) apart going north;
// the second comes 10 s after the first, the third has no time.
const char* kTrack = R"(<gpx version="1.1" xmlns="http://www.topografix.com/GPX/1/1"><trk><trkseg>
  <trkpt lat="10.000" lon="20"><time>2024-05-01T08:00:00Z</time></trkpt>
  <trkpt lat="10.001" lon="20"><time>2024-05-01T08:00:10Z</time></trkpt>
  <trkpt lat="10.002" lon="20"/>
</trkseg></trk></gpx>)";

class RouteReplayerTest : public ::testing::Test {
 protected:
  RouteReplayerTest() {
    SoftwareLocationSettings settings;
    settings.authorizationStatus = LocationAuthorizationStatus::AuthorizedAlways;
    manager = std::make_unique<SoftwareLocationManager>(fake.env().scheduler->mainQueue(), settings);
    manager->setDelegate(delegate);
    manager->startUpdatingLocation();
  }

  fake::FakeEnv fake;
  std::shared_ptr<testing::RecordingLocationDelegate> delegate = std::make_shared<testing::RecordingLocationDelegate>();
  std::unique_ptr<SoftwareLocationManager> manager;
};

TEST_F(RouteReplayerTest, ReplaysOnVirtualTimeDividedByTheSpeedFactor) {
  RouteReplaySettings settings;
  settings.speedFactor = 2;
  settings.horizontalAccuracy = 25;
  RouteReplayer replayer(fake.env().scheduler->mainQueue(), *fake.env().clock, *manager, parsed(kTrack), settings);
  bool finished = false;
  replayer.start([&] { finished = true; });
  fake.runUntilIdle();
  EXPECT_EQ(delegate->updates.size(), 1u);
  fake.advance(4.9);
  EXPECT_EQ(delegate->updates.size(), 1u);
  fake.advance(0.1);  // 10 s recorded / 2
  EXPECT_EQ(delegate->updates.size(), 2u);
  EXPECT_FALSE(finished);
  fake.advance(0.5);  // the untimed point: 1 s / 2
  ASSERT_EQ(delegate->updates.size(), 3u);
  EXPECT_TRUE(finished);

  const Location& second = delegate->updates[1];
  EXPECT_DOUBLE_EQ(second.horizontalAccuracy, 25);
  EXPECT_NEAR(second.course, 0, 1e-6);
  EXPECT_NEAR(second.speed, 11.1, 0.1);  // 111 m in 10 s, as recorded
  EXPECT_EQ(second.timestamp, fake.clock().now() - std::chrono::milliseconds(500));
  EXPECT_NEAR(delegate->updates[2].speed, 111, 1);  // 111 m in the untimed second
}

TEST_F(RouteReplayerTest, CancellingOrDroppingTheReplayStopsIt) {
  auto replayer =
      std::make_unique<RouteReplayer>(fake.env().scheduler->mainQueue(), *fake.env().clock, *manager, parsed(kTrack));
  replayer->start();
  fake.runUntilIdle();
  replayer->cancel();
  fake.advance(60);
  EXPECT_EQ(replayer->deliveredCount(), 1u);

  replayer =
      std::make_unique<RouteReplayer>(fake.env().scheduler->mainQueue(), *fake.env().clock, *manager, parsed(kTrack));
  replayer->start();
  fake.runUntilIdle();
  replayer.reset();
  fake.advance(60);
  EXPECT_EQ(delegate->updates.size(), 2u);
}

TEST_F(RouteReplayerTest, WaitsAreBoundedWhateverTheTimesAndTheFactor) {
  // The clock's first and last representable days: their difference does not
  // fit the clock's own integer type.
  const auto track = parsed(R"(<gpx><trk><trkseg>
    <trkpt lat="0" lon="0"><time>1677-09-22T00:00:00Z</time></trkpt>
    <trkpt lat="0" lon="0"><time>2262-04-10T00:00:00Z</time></trkpt>
    <trkpt lat="0" lon="0"><time>2262-04-10T00:00:10Z</time></trkpt>
  </trkseg></trk></gpx>)");
  const auto day = RouteReplaySettings::kMaximumDelay;
  struct Case {
    double speedFactor;
    std::size_t index;
    Seconds delay;
  };
  const Case cases[] = {
      {1, 1, day}, {10000, 1, day}, {1, 2, Seconds(10)}, {1e-9, 2, day}, {0, 2, day}, {-1, 2, Seconds(0)},
  };
  for (const Case& c : cases) {
    RouteReplaySettings settings;
    settings.speedFactor = c.speedFactor;
    // Times this far from 1970 are held to about a microsecond in double.
    EXPECT_NEAR(RouteReplayer::delayBefore(track, c.index, settings).count(), c.delay.count(), 1e-3)
        << c.speedFactor << " " << c.index;
  }

  // A factor far too small is raised to the smallest one: 10 s last 1000 s.
  RouteReplaySettings settings;
  settings.speedFactor = 1e-9;
  RouteReplayer replayer(fake.env().scheduler->mainQueue(), *fake.env().clock, *manager, track, settings);
  replayer.start();
  fake.runUntilIdle();
  fake.advance(day.count());
  EXPECT_EQ(replayer.deliveredCount(), 2u);
  fake.advance(999.9);
  EXPECT_EQ(replayer.deliveredCount(), 2u);
  fake.advance(0.2);
  EXPECT_TRUE(replayer.isFinished());
}

}  // namespace
}  // namespace klaxo::platform::sim
