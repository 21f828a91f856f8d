// Cost of evaluating one fix against many monitored regions: the software
// location manager (grid index plus the regions the device is inside) against
// a plain haversine scan of every region, for 1k, 10k and 100k regions of
// 100-2000 m radius spread over a country-sized area (about 1000 x 1000 km
// around 46-55 N, 2-16 E) with fixes inside that area. A second series keeps
// the density of regions fixed (the area grows with the count) to separate
// the cost of n from the cost of more regions around each fix.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "env/FakeEnv.h"
#include "platform/geofence/RegionIndex.h"
#include "platform/geofence/Sphere.h"
#include "platform/sim/SoftwareLocationManager.h"

namespace {

using namespace klaxo::platform;

constexpr double kSouth = 46, kNorth = 55, kWest = 2, kEast = 16;

// The part of the area the regions and fixes use: 1 is the whole country.
struct Area {
  double south, north, west, east;
  static Area country(double share = 1) {
    const double side = std::sqrt(share);
    return {kSouth, kSouth + (kNorth - kSouth) * side, kWest, kWest + (kEast - kWest) * side};
  }
};

std::vector<CircularRegion> regionsIn(const Area& area, std::size_t count) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> latitude(area.south, area.north), longitude(area.west, area.east),
      radius(100, 2000);
  std::vector<CircularRegion> regions;
  regions.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    regions.push_back({"aoi-" + std::to_string(i), latitude(random), longitude(random), radius(random)});
  }
  return regions;
}

std::vector<CircularRegion> country(std::size_t count) { return regionsIn(Area::country(), count); }

// Fixes wander through the area: half near a region's centre, half anywhere.
std::vector<Location> fixesIn(const Area& area, const std::vector<CircularRegion>& regions) {
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> latitude(area.south, area.north), longitude(area.west, area.east),
      jitter(-0.01, 0.01);
  std::vector<Location> result;
  for (std::size_t i = 0; i < 4096; ++i) {
    if (i % 2 == 0) {
      const auto& near = regions[random() % regions.size()];
      result.push_back({near.latitude + jitter(random), near.longitude + jitter(random), 10});
    } else {
      result.push_back({latitude(random), longitude(random), 10});
    }
  }
  return result;
}

std::vector<Location> fixes(const std::vector<CircularRegion>& regions) { return fixesIn(Area::country(), regions); }

void evaluate(benchmark::State& state, const std::vector<CircularRegion>& regions, const std::vector<Location>& path) {
  fake::FakeEnv fake;
  sim::SoftwareLocationSettings settings;
  settings.authorizationStatus = LocationAuthorizationStatus::AuthorizedAlways;
  sim::SoftwareLocationManager manager(fake.env().scheduler->mainQueue(), settings);
  for (const auto& region : regions) manager.startMonitoringForRegion(region);
  manager.deliverFix(path.front());
  fake.runUntilIdle();
  std::size_t next = 0;
  for (auto _ : state) {
    manager.deliverFix(path[next++ % path.size()]);
    // No delegate: the posted callbacks find none and return.
    if (next % 64 == 0) fake.runUntilIdle();
  }
  state.SetComplexityN(state.range(0));
}

void BM_IndexedEvaluation(benchmark::State& state) {
  const auto regions = country(static_cast<std::size_t>(state.range(0)));
  evaluate(state, regions, fixes(regions));
}

// The same density of regions as 100k over the country (the area grows with
// the count), so the regions per fix stay the same and only n changes.
void BM_IndexedEvaluationSameDensity(benchmark::State& state) {
  const Area area = Area::country(static_cast<double>(state.range(0)) / 100000.0);
  const auto regions = regionsIn(area, static_cast<std::size_t>(state.range(0)));
  evaluate(state, regions, fixesIn(area, regions));
}

// The index look-up alone, without state changes and callbacks.
void BM_IndexQuery(benchmark::State& state) {
  const auto regions = country(static_cast<std::size_t>(state.range(0)));
  geofence::RegionIndex index;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    index.insert(static_cast<geofence::RegionIndex::Handle>(i), regions[i].latitude, regions[i].longitude,
                 regions[i].radius);
  }
  const auto path = fixes(regions);
  std::size_t next = 0;
  for (auto _ : state) {
    const Location& fix = path[next++ % path.size()];
    benchmark::DoNotOptimize(index.containing(fix.latitude, fix.longitude));
  }
  state.SetComplexityN(state.range(0));
}

void BM_HaversineScan(benchmark::State& state) {
  const auto regions = country(static_cast<std::size_t>(state.range(0)));
  const auto path = fixes(regions);
  std::size_t next = 0;
  std::size_t hits = 0;
  for (auto _ : state) {
    const Location& fix = path[next++ % path.size()];
    std::size_t inside = 0;
    for (const auto& region : regions) {
      inside +=
          geofence::haversineMetres(region.latitude, region.longitude, fix.latitude, fix.longitude) <= region.radius;
    }
    benchmark::DoNotOptimize(inside);
    hits += inside;
  }
  // Regions containing a fix, on average: the k of the indexed evaluation.
  state.counters["inside"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
  state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_IndexedEvaluation)->Arg(1000)->Arg(10000)->Arg(100000)->Complexity();
BENCHMARK(BM_IndexedEvaluationSameDensity)->Arg(1000)->Arg(10000)->Arg(100000)->Complexity();
BENCHMARK(BM_IndexQuery)->Arg(1000)->Arg(10000)->Arg(100000)->Complexity();
BENCHMARK(BM_HaversineScan)->Arg(1000)->Arg(10000)->Arg(100000)->Complexity();

}  // namespace
