/*
 * Turns each circle into the grid cells its bounding box covers, and answers a point query from
 * the point's one cell plus the oversized list. Inserting and querying share rowOf, columnOf and
 * key, so a point inside a circle looks in a cell where that circle was registered. The cell list
 * saved with each circle is the record of where its entries lie: removal walks it, and an empty
 * one means the oversized list. A circle is in one of the two places, never both.
 */
#include "platform/geofence/RegionIndex.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/geofence/Sphere.h"

namespace klaxo::platform::geofence {

namespace {

constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;
// Widens every box by about a centimetre so a point exactly on a circle's
// edge is never lost to rounding between the box and the distance.
constexpr double kPaddingDegrees = 1e-7;

// The last entry overwrites the erased one, so no tail is shifted but the order changes. That is
// allowed because query results have no promised order.
template <typename Entries>
void eraseOne(Entries& entries, RegionIndex::Handle handle) {
  auto found = std::find_if(entries.begin(), entries.end(), [&](const auto& entry) { return entry.handle == handle; });
  if (found == entries.end()) return;
  *found = entries.back();
  entries.pop_back();
}

}  // namespace

// With 0.02 degrees this gives 9000 rows and 18000 columns. At least one of each is kept, since
// key() takes a remainder by columns_.
RegionIndex::RegionIndex(double cellDegrees)
    : rows_(std::max<std::int64_t>(1, std::llround(180.0 / cellDegrees))),
      columns_(std::max<std::int64_t>(1, std::llround(360.0 / cellDegrees))) {}

std::int64_t RegionIndex::rowOf(double latitude) const {
  const auto row = static_cast<std::int64_t>(std::floor((latitude + 90.0) / 180.0 * static_cast<double>(rows_)));
  // Latitude 90 computes to row 9000 of 9000, one past the end, so it is clamped into row 8999.
  return std::clamp<std::int64_t>(row, 0, rows_ - 1);
}

std::int64_t RegionIndex::columnOf(double longitude) const {
  // Not wrapped here: boxes that cross the antimeridian run past the ends.
  return static_cast<std::int64_t>(std::floor((longitude + 180.0) / 360.0 * static_cast<double>(columns_)));
}

std::uint64_t RegionIndex::key(std::int64_t row, std::int64_t column) const {
  // The remainder keeps the sign of the column, hence the second addition: of 18000 columns, -1
  // becomes 17999 and 18000 becomes 0.
  const std::int64_t wrapped = ((column % columns_) + columns_) % columns_;
  return static_cast<std::uint64_t>(row) * static_cast<std::uint64_t>(columns_) + static_cast<std::uint64_t>(wrapped);
}

// For 1000 m at latitude 60 the half-extents are about 0.009 degrees of latitude and 0.018 of
// longitude, since meridians there are half as far apart.
std::vector<std::uint64_t> RegionIndex::cellsCovering(double latitude, double longitude, double radiusMetres) const {
  const double angularRadius = radiusMetres / kEarthRadiusMetres;
  const double halfLatitude = angularRadius * kDegreesPerRadian + kPaddingDegrees;
  const double south = latitude - halfLatitude;
  const double north = latitude + halfLatitude;
  const std::int64_t firstRow = rowOf(std::max(south, -90.0));
  const std::int64_t lastRow = rowOf(std::min(north, 90.0));

  std::int64_t firstColumn = 0;
  std::int64_t lastColumn = columns_ - 1;
  const double ratio = std::sin(angularRadius) / std::cos(latitude * std::numbers::pi / 180.0);
  // These cases must be caught before asin, which has no result for a ratio above 1; they keep the
  // full column range set above.
  const bool reachesPole = north >= 90.0 || south <= -90.0 || angularRadius >= std::numbers::pi / 2 || ratio >= 1.0;
  if (!reachesPole) {
    const double halfLongitude = std::asin(ratio) * kDegreesPerRadian + kPaddingDegrees;
    const double centre = normalizedLongitude(longitude);
    firstColumn = columnOf(centre - halfLongitude);
    lastColumn = columnOf(centre + halfLongitude);
    // A range of a full turn or more would wrap onto the same column twice, and a query there
    // would report the handle twice.
    if (lastColumn - firstColumn + 1 >= columns_) {
      firstColumn = 0;
      lastColumn = columns_ - 1;
    }
  }
  const auto count =
      static_cast<std::uint64_t>(lastRow - firstRow + 1) * static_cast<std::uint64_t>(lastColumn - firstColumn + 1);
  // Counted before anything is allocated. Other circles cover at least one cell, so an empty
  // result can stand for oversized.
  if (count > kMaxCellsPerCircle) return {};
  std::vector<std::uint64_t> cells;
  cells.reserve(count);
  for (std::int64_t row = firstRow; row <= lastRow; ++row) {
    for (std::int64_t column = firstColumn; column <= lastColumn; ++column) cells.push_back(key(row, column));
  }
  return cells;
}

void RegionIndex::insert(Handle handle, double latitude, double longitude, double radiusMetres) {
  // Needed for a move: emplace would not replace the old circle, and its entries would stay behind
  // in the old cells.
  remove(handle);
  Circle circle{latitude, longitude, radiusMetres, cellsCovering(latitude, longitude, radiusMetres)};
  const Entry entry{handle, latitude, longitude, radiusMetres};
  if (circle.cells.empty()) {
    oversized_.push_back(entry);
  } else {
    for (std::uint64_t cell : circle.cells) cells_[cell].push_back(entry);
  }
  circles_.emplace(handle, std::move(circle));
}

void RegionIndex::remove(Handle handle) {
  auto found = circles_.find(handle);
  if (found == circles_.end()) return;
  if (found->second.cells.empty()) eraseOne(oversized_, handle);
  for (std::uint64_t cell : found->second.cells) {
    auto bucket = cells_.find(cell);
    if (bucket == cells_.end()) continue;
    eraseOne(bucket->second, handle);
    // Emptied buckets are dropped so that cells_ does not grow as circles come and go.
    if (bucket->second.empty()) cells_.erase(bucket);
  }
  circles_.erase(found);
}

bool RegionIndex::covers(const Entry& entry, double latitude, double longitude) {
  return haversineMetres(entry.latitude, entry.longitude, latitude, longitude) <= entry.radiusMetres;
}

std::vector<RegionIndex::Handle> RegionIndex::containing(double latitude, double longitude) const {
  std::vector<Handle> found;
  containing(latitude, longitude, found);
  return found;
}

void RegionIndex::containing(double latitude, double longitude, std::vector<Handle>& found) const {
  found.clear();
  auto consider = [&](const Entry& entry) {
    if (covers(entry, latitude, longitude)) found.push_back(entry.handle);
  };
  auto bucket = cells_.find(key(rowOf(latitude), columnOf(normalizedLongitude(longitude))));
  if (bucket != cells_.end()) std::for_each(bucket->second.begin(), bucket->second.end(), consider);
  std::for_each(oversized_.begin(), oversized_.end(), consider);
}

}  // namespace klaxo::platform::geofence
