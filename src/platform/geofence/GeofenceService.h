#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/LocationManager.h"
#include "platform/geofence/RegionIndex.h"

namespace klaxo::platform::geofence {

// Region monitoring computed from fixes, whatever produced them (the
// simulator, a GPX replay, a real location source): the monitored regions,
// their index and state, and the in/out rule written down in
// docs/region-monitoring.md (in at the edge; out only past the edge by a
// margin that grows with the fix's inaccuracy). It decides; the location
// manager that owns it tells its delegate.
//
// Thread safety: one thread (the location manager's main queue).
class GeofenceService {
 public:
  // What a fix changed, each list sorted by identifier; only regions that
  // ask to be told of an entry (exit) are listed. The regions are the
  // service's own: valid until it next changes, so a caller copies what it
  // keeps (a fix with transitions costs no copy it does not need).
  struct Transitions {
    std::vector<const CircularRegion*> exited;
    std::vector<const CircularRegion*> entered;
  };

  // cellDegrees: the edge of the region index's cells (see RegionIndex).
  explicit GeofenceService(double cellDegrees = 0.02);

  // False (logged) for a centre that is no coordinate or a negative or
  // non-finite radius. A region of an identifier already monitored replaces
  // it and starts over: unknown until the next fix.
  bool startMonitoring(const CircularRegion& region);
  void stopMonitoring(const std::string& identifier);
  // Sorted by identifier.
  std::vector<CircularRegion> monitoredRegions() const;
  // The tracked state of a monitored region (unknown for others).
  RegionState stateOf(const std::string& identifier) const;

  // The answer to a state request: a monitored region's tracked state (an
  // undetermined one is settled now from lastValidFix, so the next fix does
  // not report it again as an entry), or an unmonitored region's plain state.
  std::pair<CircularRegion, RegionState> determineState(const CircularRegion& region,
                                                        const std::optional<Location>& lastValidFix);
  // A fix with a valid position.
  Transitions evaluate(const Location& fix);

  // How far past its edge a fix of this accuracy must be to leave a region.
  static double exitMargin(double horizontalAccuracy);
  // The monitored regions with their states, for status.
  nlohmann::json summary() const;

 private:
  using Handle = RegionIndex::Handle;
  struct Monitored {
    CircularRegion region;
    RegionState state = RegionState::Unknown;
  };

  Monitored& slot(Handle handle) { return *slots_[handle]; }
  const Monitored& slot(Handle handle) const { return *slots_[handle]; }
  Handle handleFor(const std::string& identifier);
  void setState(Handle handle, RegionState state);

  RegionIndex index_;
  // The regions around the fix being evaluated; kept to spare an allocation per fix.
  std::vector<Handle> containingScratch_;
  // Regions by handle (dense, reused after a stop) so a fix reaches a
  // region's state without a search.
  std::vector<std::optional<Monitored>> slots_;
  std::vector<Handle> freeHandles_;
  std::map<std::string, Handle> handles_;
  std::set<Handle> inside_;
  std::set<Handle> undetermined_;
};

// Whether a latitude and longitude name a point (finite, latitude in [-90, 90]).
bool isValidCoordinate(double latitude, double longitude);

}  // namespace klaxo::platform::geofence
