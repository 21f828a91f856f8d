// One fix from its source to the geofence decision, with 10,000 monitored
// regions: from gpsd's socket (a gpsd played on loopback, the client on the
// host's main loop, the JSON line parsed, the fix handed to the location
// manager, which evaluates the regions) beside the simulator's fix handed to
// the location manager directly. Median and p99 as counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "integration/FakeGpsd.h"
#include "platform/linux/AsioScheduler.h"
#include "platform/linux/gpsd/GpsdClient.h"
#include "platform/sim/SoftwareLocationManager.h"

namespace {

using namespace klaxo::platform;
using Clock = std::chrono::steady_clock;

// Both benchmarks monitor this many regions through Monitored, so their figures differ by the
// source of the fix and not by the load.
constexpr std::size_t kRegions = 10000;

// The fixed seed gives the same regions in each run. A braced list is evaluated left to right, so
// latitude, longitude and radius are drawn in that order for each region.
std::vector<CircularRegion> regions() {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> latitude(46, 55), longitude(2, 16), radius(100, 2000);
  std::vector<CircularRegion> made;
  for (std::size_t i = 0; i < kRegions; ++i) {
    made.push_back({"aoi-" + std::to_string(i), latitude(random), longitude(random), radius(random)});
  }
  return made;
}

// Fixes that walk in and out of the regions' neighbourhood.
std::vector<Location> path(const std::vector<CircularRegion>& around) {
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> jitter(-0.01, 0.01);
  std::vector<Location> fixes;
  for (std::size_t i = 0; i < 1024; ++i) {
    // The remainder needs at least one region, because an empty list would divide by zero.
    const auto& near = around[random() % around.size()];
    // 0.01 degrees of latitude is about 1.1 km, while the radii run from 100 to 2000 m, so some
    // fixes land inside the chosen region and others outside it.
    fixes.push_back({near.latitude + jitter(random), near.longitude + jitter(random), 10});
  }
  return fixes;
}

// The setup both benchmarks share. The scheduler is declared before the manager, which is built on
// its main queue, so it is also destroyed after it.
struct Monitored {
  linux_adapter::AsioScheduler scheduler{1};
  std::unique_ptr<sim::SoftwareLocationManager> manager;
  std::vector<Location> fixes;
  Monitored() {
    sim::SoftwareLocationSettings settings;
    settings.authorizationStatus = LocationAuthorizationStatus::AuthorizedAlways;
    manager = std::make_unique<sim::SoftwareLocationManager>(scheduler.mainQueue(), settings);
    const auto monitored = regions();
    for (const auto& region : monitored) manager->startMonitoringForRegion(region);
    fixes = path(monitored);
  }
};

void report(benchmark::State& state, std::vector<double>& microseconds) {
  // With no samples there is nothing to index, and size() - 1 would wrap around.
  if (microseconds.empty()) return;
  std::sort(microseconds.begin(), microseconds.end());
  // The vector is now sorted in place: of 1000 samples the median is element 500 and the p99
  // element 990.
  state.counters["median_us"] = microseconds[microseconds.size() / 2];
  state.counters["p99_us"] = microseconds[std::min(microseconds.size() - 1, microseconds.size() * 99 / 100)];
}

void BM_SimulatorFixToDecision(benchmark::State& state) {
  Monitored world;
  std::vector<double> microseconds;
  std::size_t next = 0;
  for (auto _ : state) {
    const auto started = Clock::now();
    world.manager->deliverFix(world.fixes[next++ % world.fixes.size()]);
    // The sample ends here, before the posted callbacks are drained, so the counters leave them
    // out, although the benchmark's own time per iteration includes them.
    microseconds.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
    world.scheduler.mainContext().poll();  // the delegate's posted callbacks (none is set)
  }
  report(state, microseconds);
}
BENCHMARK(BM_SimulatorFixToDecision)->UseRealTime();

void BM_GpsdFixToDecision(benchmark::State& state) {
  // The order of declarations matters: the client comes last and is destroyed first, while the
  // world, loop and flag that its handler refers to still exist.
  Monitored world;
  auto& loop = world.scheduler.mainContext();
  klaxo::integration::FakeGpsd gpsd(loop);
  bool decided = false;
  linux_adapter::gpsd::ClientOptions options;
  options.port = gpsd.port();
  linux_adapter::gpsd::Client client(loop, world.scheduler.mainQueue(),
                                     {.fix =
                                          [&](const Location& fix) {
                                            world.manager->deliverFix(fix);
                                            // Set only after deliverFix returns, so the waiting
                                            // loop below ends once the fix has been handled, not
                                            // merely parsed.
                                            decided = true;
                                          },
                                      .state = {}},
                                     options);
  client.start();
  while (gpsd.received().empty()) loop.run_one();
  // The version line goes out only once the client has sent something. Both ends of the socket run
  // on this one loop, so this thread has to keep turning it.
  gpsd.send(std::string(klaxo::integration::kGpsdVersion) + "\n");
  std::vector<std::string> lines;
  for (const auto& fix : world.fixes) {
    // The reports are formatted ahead of the timed loop. std::to_string keeps six decimals, which
    // moves a fix by roughly 0.1 m at most.
    lines.push_back(R"({"class":"TPV","mode":3,"lat":)" + std::to_string(fix.latitude) + R"(,"lon":)" +
                    std::to_string(fix.longitude) + R"(,"eph":10.0})" + "\n");
  }
  std::vector<double> microseconds;
  std::size_t next = 0;
  for (auto _ : state) {
    // Cleared before sending, so that one fix is in flight at a time and the flag belongs to this
    // one.
    decided = false;
    const auto started = Clock::now();
    gpsd.send(lines[next++ % lines.size()]);
    while (!decided) loop.run_one();
    microseconds.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
  }
  report(state, microseconds);
}
// Real time, because run_one blocks while it waits for the socket and CPU time would leave that
// wait out.
BENCHMARK(BM_GpsdFixToDecision)->UseRealTime();

}  // namespace
