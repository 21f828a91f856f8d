/*
 * Logs region requests and lets a test fire the delegate's callbacks by region identifier. The map
 * holds the regions now monitored, while the logs keep every request. Without a live delegate a
 * callback is skipped, but state set before it remains.
 */
#include "platform/fake/FakeLocationManager.h"

namespace klaxo::platform::fake {

std::vector<CircularRegion> FakeLocationManager::monitoredRegions() const {
  std::vector<CircularRegion> regions;
  for (const auto& [identifier, region] : regions_) regions.push_back(region);
  return regions;
}

void FakeLocationManager::startMonitoringForRegion(const CircularRegion& region) {
  // Starting one identifier twice logs two entries but leaves one region, the later.
  started.push_back(region);
  regions_[region.identifier] = region;
}

void FakeLocationManager::stopMonitoringForRegion(const CircularRegion& region) {
  stopped.push_back(region.identifier);
  regions_.erase(region.identifier);
}

CircularRegion FakeLocationManager::regionNamed(const std::string& identifier) const {
  auto found = regions_.find(identifier);
  if (found != regions_.end()) return found->second;
  // An unmonitored identifier gets a default region with just its name, so callbacks can still
  // fire for it.
  CircularRegion region;
  region.identifier = identifier;
  return region;
}

void FakeLocationManager::changeAuthorization(LocationAuthorizationStatus newStatus) {
  status = newStatus;
  if (auto target = delegate()) target->didChangeAuthorizationStatus(*this, newStatus);
}

void FakeLocationManager::enter(const std::string& identifier) {
  if (auto target = delegate()) target->didEnterRegion(*this, regionNamed(identifier));
}

void FakeLocationManager::exit(const std::string& identifier) {
  if (auto target = delegate()) target->didExitRegion(*this, regionNamed(identifier));
}

void FakeLocationManager::determineState(RegionState state, const std::string& identifier) {
  if (auto target = delegate()) target->didDetermineState(*this, state, regionNamed(identifier));
}

void FakeLocationManager::updateLocations(const std::vector<Location>& locations) {
  if (locations.empty()) return;
  // Stored before the callback, so a delegate calling location() sees the last entry.
  currentLocation = locations.back();
  if (auto target = delegate()) target->didUpdateLocations(*this, locations);
}

}  // namespace klaxo::platform::fake
