/*
 * Tracks which circular regions contain the latest location and reports entries and exits. Each
 * identifier maps to a handle, an index into slots_, and the spatial index, inside_ and
 * undetermined_ all refer to regions by that handle. A region starts as Unknown; evaluate or
 * determineState settles it, and setState keeps the two sets in line with the stored state.
 * Entering needs the plain radius while leaving needs a margin on top, so a jittery fix near the
 * edge does not flip the state. No method here takes a lock and evaluate reuses a scratch buffer,
 * so calls must not overlap.
 */
#include "platform/geofence/GeofenceService.h"

#include <algorithm>
#include <cmath>

#include "base/Log.h"
#include "platform/geofence/Sphere.h"

namespace klaxo::platform::geofence {
namespace {

const char* stateName(RegionState state) {
  switch (state) {
    case RegionState::Inside: return "inside";
    case RegionState::Outside: return "outside";
    case RegionState::Unknown: return "unknown";
  }
  return "unknown";
}

RegionState plainState(const CircularRegion& region, const std::optional<Location>& fix) {
  if (!fix) return RegionState::Unknown;
  const double distance = haversineMetres(region.latitude, region.longitude, fix->latitude, fix->longitude);
  // The edge itself counts as inside.
  return distance <= region.radius ? RegionState::Inside : RegionState::Outside;
}

}  // namespace

bool isValidCoordinate(double latitude, double longitude) {
  // Longitude needs only to be finite, as it wraps around: 540 passes, while a latitude of 90.1
  // does not.
  return std::isfinite(latitude) && std::isfinite(longitude) && latitude >= -90.0 && latitude <= 90.0;
}

GeofenceService::GeofenceService(double cellDegrees) : index_(cellDegrees) {}

std::vector<CircularRegion> GeofenceService::monitoredRegions() const {
  std::vector<CircularRegion> regions;
  regions.reserve(handles_.size());
  for (const auto& [identifier, handle] : handles_) regions.push_back(slot(handle).region);
  return regions;
}

GeofenceService::Handle GeofenceService::handleFor(const std::string& identifier) {
  // The 0 is a placeholder, overwritten below when the identifier is new; a known identifier keeps
  // its handle.
  auto [found, added] = handles_.try_emplace(identifier, 0);
  if (added) {
    if (freeHandles_.empty()) {
      found->second = static_cast<Handle>(slots_.size());
      slots_.emplace_back();
    } else {
      // Reusing freed handles keeps slots_ from growing: with slots 0 to 2 and region 1 stopped,
      // the next new region gets 1 again.
      found->second = freeHandles_.back();
      freeHandles_.pop_back();
    }
  }
  return found->second;
}

bool GeofenceService::startMonitoring(const CircularRegion& region) {
  if (!isValidCoordinate(region.latitude, region.longitude) || !std::isfinite(region.radius) || region.radius < 0) {
    Log::error("Cannot monitor region " + region.identifier + ": invalid centre or radius");
    return false;
  }
  const Handle handle = handleFor(region.identifier);
  // Restarting a known identifier replaces its region and forgets its state, so the next fix
  // decides afresh and can report an entry again.
  slots_[handle] = Monitored{region, RegionState::Unknown};
  inside_.erase(handle);
  undetermined_.insert(handle);
  index_.insert(handle, region.latitude, region.longitude, region.radius);
  return true;
}

void GeofenceService::stopMonitoring(const std::string& identifier) {
  auto found = handles_.find(identifier);
  if (found == handles_.end()) return;
  const Handle handle = found->second;
  index_.remove(handle);
  // The slot is emptied but not erased, since erasing it would shift the handles of the regions
  // behind it.
  slots_[handle].reset();
  freeHandles_.push_back(handle);
  inside_.erase(handle);
  undetermined_.erase(handle);
  handles_.erase(found);
}

RegionState GeofenceService::stateOf(const std::string& identifier) const {
  auto found = handles_.find(identifier);
  return found == handles_.end() ? RegionState::Unknown : slot(found->second).state;
}

// Callers pass Inside or Outside. Changing the state elsewhere would leave inside_ stale, and
// evaluate looks for exits only there.
void GeofenceService::setState(Handle handle, RegionState state) {
  slot(handle).state = state;
  undetermined_.erase(handle);
  if (state == RegionState::Inside) {
    inside_.insert(handle);
  } else {
    inside_.erase(handle);
  }
}

std::pair<CircularRegion, RegionState> GeofenceService::determineState(const CircularRegion& region,
                                                                       const std::optional<Location>& lastValidFix) {
  auto found = handles_.find(region.identifier);
  // A region that is not monitored is judged on the spot and nothing is stored.
  if (found == handles_.end()) return {region, plainState(region, lastValidFix)};
  Monitored& monitored = slot(found->second);
  RegionState state = monitored.state;
  if (state == RegionState::Unknown) {
    state = plainState(monitored.region, lastValidFix);
    // Settling the state here reports no transition: a region found inside now is skipped by the
    // entry pass of the next evaluate. The stored region is used, even if the caller's copy has
    // another centre or radius.
    if (state != RegionState::Unknown) setState(found->second, state);
  }
  return {monitored.region, state};
}

double GeofenceService::exitMargin(double horizontalAccuracy) {
  // An accuracy of 5 m gives the minimum of 20 m, 50 m gives 100 m, and 500 m is capped at 200 m.
  return std::clamp(2.0 * horizontalAccuracy, 20.0, 200.0);
}

// The returned pointers refer to regions in the service's slots, so use them before the next
// startMonitoring or stopMonitoring.
GeofenceService::Transitions GeofenceService::evaluate(const Location& fix) {
  std::vector<Handle>& containing = containingScratch_;
  index_.containing(fix.latitude, fix.longitude, containing);
  // Sorted for the binary search in the exit pass.
  std::sort(containing.begin(), containing.end());
  std::vector<const CircularRegion*> entered;
  std::vector<const CircularRegion*> exited;
  for (Handle handle : containing) {
    // Outside and Unknown both go on, so a first fix within a new region counts as an entry.
    if (slot(handle).state == RegionState::Inside) continue;
    setState(handle, RegionState::Inside);
    if (slot(handle).region.notifyOnEntry) entered.push_back(&slot(handle).region);
  }
  const double margin = exitMargin(fix.horizontalAccuracy);
  for (auto it = inside_.begin(); it != inside_.end();) {
    // Step past the handle first, because setState erases it from inside_ and would invalidate the
    // iterator.
    const Handle handle = *it++;
    if (std::binary_search(containing.begin(), containing.end(), handle)) continue;
    const CircularRegion& region = slot(handle).region;
    // With a radius of 100 m and an accuracy of 50 m, the region is entered at 100 m but left only
    // beyond 200 m.
    if (haversineMetres(region.latitude, region.longitude, fix.latitude, fix.longitude) <= region.radius + margin) {
      continue;
    }
    setState(handle, RegionState::Outside);
    if (region.notifyOnExit) exited.push_back(&region);
  }
  // What this fix did not find inside is outside; leaving nothing is no exit.
  while (!undetermined_.empty()) setState(*undetermined_.begin(), RegionState::Outside);

  // Ordering by identifier keeps the result independent of handles, whose order changes as they
  // are reused.
  auto byIdentifier = [](const CircularRegion* a, const CircularRegion* b) { return a->identifier < b->identifier; };
  std::sort(exited.begin(), exited.end(), byIdentifier);
  std::sort(entered.begin(), entered.end(), byIdentifier);
  return Transitions{.exited = std::move(exited), .entered = std::move(entered)};
}

// Gives the stored states without measuring any distance, so a region not yet settled reads
// "unknown".
nlohmann::json GeofenceService::summary() const {
  nlohmann::json regions = nlohmann::json::array();
  for (const auto& [identifier, handle] : handles_) {
    const Monitored& monitored = slot(handle);
    regions.push_back({{"identifier", identifier},
                       {"latitude", monitored.region.latitude},
                       {"longitude", monitored.region.longitude},
                       {"radius", monitored.region.radius},
                       {"notifyOnEntry", monitored.region.notifyOnEntry},
                       {"notifyOnExit", monitored.region.notifyOnExit},
                       {"state", stateName(monitored.state)}});
  }
  return regions;
}

}  // namespace klaxo::platform::geofence
