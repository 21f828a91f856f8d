/*
 * Checks the region index against a plain scan that measures the distance to every circle. Seeded
 * random circles and query points crowd the places where spherical geometry is awkward, and the
 * comparison runs once after filling the index and again after removing and moving entries. A
 * vector of optional circles mirrors the index: the position is the handle and an empty slot is a
 * removed region. A second test pins a few cases by hand at the antimeridian and a pole.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "platform/geofence/RegionIndex.h"
#include "platform/geofence/Sphere.h"

namespace klaxo::platform::geofence {
namespace {

constexpr double kRadians = std::numbers::pi / 180.0;

// Latitude and longitude are in degrees, the radius in metres.
struct Circle {
  double latitude;
  double longitude;
  double radius;
};

// The point `metres` from (latitude, longitude) along `bearing` degrees.
std::pair<double, double> destination(double latitude, double longitude, double bearing, double metres) {
  // The distance becomes an angle at the Earth's centre, in radians, which the formulas below
  // need.
  const double delta = metres / kEarthRadiusMetres;
  const double phi1 = latitude * kRadians;
  const double theta = bearing * kRadians;
  const double phi2 = std::asin(std::sin(phi1) * std::cos(delta) + std::cos(phi1) * std::sin(delta) * std::cos(theta));
  const double lambda =
      std::atan2(std::sin(theta) * std::sin(delta) * std::cos(phi1), std::cos(delta) - std::sin(phi1) * std::sin(phi2));
  // The sum can pass 180: from 179.99, a step of 0.02 degrees gives 180.01, which has to come back
  // as -179.99.
  return {phi2 / kRadians, normalizedLongitude(longitude + lambda / kRadians)};
}

std::vector<RegionIndex::Handle> bruteForce(const std::vector<std::optional<Circle>>& circles, double latitude,
                                            double longitude) {
  std::vector<RegionIndex::Handle> found;
  for (std::size_t i = 0; i < circles.size(); ++i) {
    if (!circles[i]) continue;
    // A point exactly on the edge counts as inside. Handles are found in ascending order, so only
    // the index's answer needs sorting before the comparison.
    if (haversineMetres(circles[i]->latitude, circles[i]->longitude, latitude, longitude) <= circles[i]->radius) {
      found.push_back(static_cast<RegionIndex::Handle>(i));
    }
  }
  return found;
}

std::vector<RegionIndex::Handle> sorted(std::vector<RegionIndex::Handle> handles) {
  std::sort(handles.begin(), handles.end());
  return handles;
}

// Circles everywhere, with crowds where a grid goes wrong most easily: close
// to both poles, across the antimeridian, and a few huge ones.
Circle randomCircle(std::mt19937_64& random) {
  std::uniform_real_distribution<double> unit(0, 1);
  const double pick = unit(random);
  // The arcsine spreads latitudes evenly over the sphere's area instead of crowding them at the
  // poles: a draw of 0.5 gives 0 degrees and 0.75 gives 30. The radius runs from 100 to 5100
  // metres.
  Circle circle{std::asin(2 * unit(random) - 1) / kRadians, -180 + 360 * unit(random), 100 + 5000 * unit(random)};
  // About 20% of the circles go within one degree of a pole, 20% to the antimeridian, and 2%
  // become 200 to 2200 km wide in radius; the others stay as drawn.
  if (pick < 0.2) {
    circle.latitude = (unit(random) < 0.5 ? -1 : 1) * (89.0 + unit(random));
  } else if (pick < 0.4) {
    circle.latitude = -80 + 160 * unit(random);
    circle.longitude = unit(random) < 0.5 ? 179.9 + 0.1 * unit(random) : -180 + 0.1 * unit(random);
  } else if (pick > 0.98) {
    circle.radius = 200000 + 2000000 * unit(random);
  }
  return circle;
}

// Points at, just inside and just outside circle edges, and anywhere.
std::pair<double, double> randomPoint(std::mt19937_64& random, const std::vector<std::optional<Circle>>& circles) {
  std::uniform_real_distribution<double> unit(0, 1);
  // The vector must not be empty. The chosen slot may be, once regions have been removed.
  const auto& near = circles[static_cast<std::size_t>(unit(random) * static_cast<double>(circles.size()))];
  if (!near || unit(random) < 0.1) return {std::asin(2 * unit(random) - 1) / kRadians, -180 + 360 * unit(random)};
  // The distance is 0.9 to 1.1 times the radius, so about half of these points fall just inside
  // the edge and half just outside.
  return destination(near->latitude, near->longitude, 360 * unit(random), near->radius * (0.9 + 0.2 * unit(random)));
}

void expectMatchesBruteForce(const RegionIndex& index, const std::vector<std::optional<Circle>>& circles,
                             std::mt19937_64& random, int queries) {
  std::size_t hits = 0;
  for (int q = 0; q < queries; ++q) {
    const auto [latitude, longitude] = randomPoint(random, circles);
    const auto expected = bruteForce(circles, latitude, longitude);
    hits += expected.size();
    // A mismatch ends this helper but not the calling test.
    ASSERT_EQ(sorted(index.containing(latitude, longitude)), expected) << latitude << ", " << longitude;
  }
  // Without this, queries that miss every circle would agree trivially; 2500 queries need more
  // than 625 hits.
  EXPECT_GT(hits, static_cast<std::size_t>(queries / 4)) << "the queries should hit circles";
}

TEST(RegionIndexTest, AgreesWithABruteForceScanOnRandomCircles) {
  for (double cell : {0.02, 0.5}) {
    // Seeding anew for each cell size gives both the same circles and points, so the answers must
    // not depend on the cell.
    std::mt19937_64 random(42);
    RegionIndex index(cell);
    std::vector<std::optional<Circle>> circles;
    for (RegionIndex::Handle handle = 0; handle < 3000; ++handle) {
      circles.push_back(randomCircle(random));
      index.insert(handle, circles.back()->latitude, circles.back()->longitude, circles.back()->radius);
    }
    expectMatchesBruteForce(index, circles, random, 2500);

    // Remove every third, move every fifth elsewhere.
    for (RegionIndex::Handle handle = 0; handle < circles.size(); ++handle) {
      if (handle % 3 == 0) {
        index.remove(handle);
        circles[handle].reset();
      } else if (handle % 5 == 0) {
        circles[handle] = randomCircle(random);
        // Inserting under a handle in use has to replace the old circle. Removal takes 1000 of the
        // 3000 handles and 400 are moved, so a size of 2000 shows that none of the moved ones
        // counts twice.
        index.insert(handle, circles[handle]->latitude, circles[handle]->longitude, circles[handle]->radius);
      }
    }
    EXPECT_EQ(index.size(), 2000u);
    expectMatchesBruteForce(index, circles, random, 2500);
  }
}

TEST(RegionIndexTest, CirclesAcrossTheAntimeridianAndOverAPole) {
  RegionIndex index;
  index.insert(1, 10, 179.9995, 500);  // reaches past 180
  index.insert(2, 89.9995, 0, 500);    // covers the north pole
  index.insert(3, -45, -180, 300);     // centred on the antimeridian
  EXPECT_EQ(index.containing(10, -179.9995), std::vector<RegionIndex::Handle>{1});
  // At the pole every longitude names the same point, so 123 must find a circle inserted at
  // longitude 0.
  EXPECT_EQ(index.containing(90, 123), std::vector<RegionIndex::Handle>{2});
  EXPECT_EQ(index.containing(89.9999, -170), std::vector<RegionIndex::Handle>{2});
  EXPECT_EQ(index.containing(-45, 179.999), std::vector<RegionIndex::Handle>{3});
  // 180 and -180 are the same meridian, and both spellings must find the circle.
  EXPECT_EQ(index.containing(-45, 180), std::vector<RegionIndex::Handle>{3});
  // This point lies about 2.1 km west of the first centre, far beyond its 500 metres.
  EXPECT_TRUE(index.containing(10, 179.98).empty());
}

}  // namespace
}  // namespace klaxo::platform::geofence
