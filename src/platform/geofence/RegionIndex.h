#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace klaxo::platform::geofence {

// Finds the circles that contain a point without scanning them all.
//
// The sphere is cut into cells of a fixed size in degrees (latitude rows,
// longitude columns that wrap at the antimeridian). A circle is registered
// in every cell its bounding box touches; a query looks at the one cell of
// the point and checks its few circles exactly, so a query costs one hash
// look-up plus the circles registered in that cell.
//
// Bounding boxes are exact for a spherical cap: the latitude half-extent is
// the angular radius and the longitude half-extent asin(sin r / cos lat). A
// circle that reaches a pole spans every longitude. Circles that would touch
// more than kMaxCellsPerCircle cells (huge radii, or circles very close to a
// pole) are kept in a short list that every query checks exactly; that keeps
// answers right everywhere and only costs time for such rare circles.
class RegionIndex {
 public:
  using Handle = std::uint32_t;
  static constexpr std::size_t kMaxCellsPerCircle = 4096;

  // cellDegrees: the cell edge; 360 / cellDegrees is rounded to a whole
  // number of columns. The default (0.02 degrees, about 2.2 km north-south)
  // suits circles of 100 m to a few km.
  explicit RegionIndex(double cellDegrees = 0.02);

  // Adds a circle; a handle already present is moved to the new circle.
  void insert(Handle handle, double latitude, double longitude, double radiusMetres);
  void remove(Handle handle);
  bool contains(Handle handle) const { return circles_.count(handle) != 0; }
  std::size_t size() const { return circles_.size(); }

  // Every circle whose distance from the point (haversine) is at most its
  // radius, in no particular order.
  std::vector<Handle> containing(double latitude, double longitude) const;
  // The same into found (cleared first), so a caller evaluating fix after
  // fix reuses one buffer instead of allocating for each.
  void containing(double latitude, double longitude, std::vector<Handle>& found) const;

 private:
  struct Circle {
    double latitude;
    double longitude;
    double radiusMetres;
    std::vector<std::uint64_t> cells;  // empty: in the oversized list
  };

  std::vector<std::uint64_t> cellsCovering(double latitude, double longitude, double radiusMetres) const;
  std::int64_t rowOf(double latitude) const;
  std::int64_t columnOf(double longitude) const;
  std::uint64_t key(std::int64_t row, std::int64_t column) const;

  std::int64_t rows_;
  std::int64_t columns_;
  std::unordered_map<Handle, Circle> circles_;
  // A circle as registered in a cell: its data is kept next to the handle
  // so a query reads one cell's memory only.
  struct Entry {
    Handle handle;
    double latitude;
    double longitude;
    double radiusMetres;
  };
  static bool covers(const Entry& entry, double latitude, double longitude);

  std::unordered_map<std::uint64_t, std::vector<Entry>> cells_;
  std::vector<Entry> oversized_;
};

}  // namespace klaxo::platform::geofence
