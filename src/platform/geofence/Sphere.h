#pragma once

namespace klaxo::platform::geofence {

// Distances and bearings on a sphere of radius 6,371,008.8 m (the mean Earth
// radius of IUGG). The sphere is off the ellipsoid by at most about 0.5 %,
// far less than the accuracy of a fix; region decisions only compare
// distances computed the same way.
inline constexpr double kEarthRadiusMetres = 6371008.8;

// Great-circle distance in metres (haversine, stable for short distances).
double haversineMetres(double latitude1, double longitude1, double latitude2, double longitude2);

// Initial bearing from the first point to the second, degrees from true
// north in [0, 360).
double initialBearingDegrees(double latitude1, double longitude1, double latitude2, double longitude2);

// Longitude folded into [-180, 180).
double normalizedLongitude(double longitude);

}  // namespace klaxo::platform::geofence
