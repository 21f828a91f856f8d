/*
 * Spherical trigonometry on coordinates in degrees, converted to radians inside each function;
 * nothing is stored between calls.
 */
#include "platform/geofence/Sphere.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace klaxo::platform::geofence {

namespace {
constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;
}

double haversineMetres(double latitude1, double longitude1, double latitude2, double longitude2) {
  const double phi1 = latitude1 * kRadiansPerDegree;
  const double phi2 = latitude2 * kRadiansPerDegree;
  const double sinHalfDeltaPhi = std::sin((phi2 - phi1) / 2);
  // Longitudes need no folding first: the sine is squared, so a difference of 359 degrees gives
  // the same distance as 1 degree.
  const double sinHalfDeltaLambda = std::sin((longitude2 - longitude1) * kRadiansPerDegree / 2);
  const double a =
      sinHalfDeltaPhi * sinHalfDeltaPhi + std::cos(phi1) * std::cos(phi2) * sinHalfDeltaLambda * sinHalfDeltaLambda;
  // Rounding can push a just past 1 for antipodal points.
  return 2 * kEarthRadiusMetres * std::asin(std::sqrt(std::clamp(a, 0.0, 1.0)));
}

double initialBearingDegrees(double latitude1, double longitude1, double latitude2, double longitude2) {
  const double phi1 = latitude1 * kRadiansPerDegree;
  const double phi2 = latitude2 * kRadiansPerDegree;
  const double deltaLambda = (longitude2 - longitude1) * kRadiansPerDegree;
  const double y = std::sin(deltaLambda) * std::cos(phi2);
  const double x = std::cos(phi1) * std::sin(phi2) - std::sin(phi1) * std::cos(phi2) * std::cos(deltaLambda);
  const double degrees = std::atan2(y, x) / kRadiansPerDegree;
  // atan2 answers in -180 to 180, so due west comes out as -90 and is returned as 270.
  return degrees < 0 ? degrees + 360 : degrees;
}

double normalizedLongitude(double longitude) {
  // fmod keeps the sign of its argument, hence the correction below: 190 gives 10 and returns
  // -170, while -190 gives -10, then 350, and returns 170.
  double folded = std::fmod(longitude + 180.0, 360.0);
  if (folded < 0) folded += 360.0;
  // A tiny negative remainder rounds up to exactly 360.
  if (folded >= 360.0) folded = 0;
  return folded - 180.0;
}

}  // namespace klaxo::platform::geofence
