/*
 * Keeps the platform's monitored regions in step with the stored areas and turns region and
 * location callbacks into presence. A rebuild compares both sides, stops regions without an area,
 * starts the new or changed ones and then asks for the state of every region, so that the inside
 * set catches up. Entering, leaving and determined states all end in regionEntered, which updates
 * that set and schedules a presence update if it differs from the last one reported. Location
 * updates ask for fresh areas on the first fix, or when the previous fix has grown too old.
 */
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "Klaxo/LocationProcessor.h"
#include "base/LogWrapper.h"
#include "base/Text.h"
#include "platform/Env.h"

namespace klaxo {

namespace {

// Whether a monitored region still stands for the stored area.
bool regionMatches(const platform::CircularRegion& region, const AOI& area) {
  if (std::fabs(region.latitude - area.lat()) > LocationProcessor::DISTANCE_TOLERANCE) return false;
  if (std::fabs(region.longitude - area.lng()) > LocationProcessor::DISTANCE_TOLERANCE) return false;
  const double radius = std::trunc(region.radius);
  // Converting a double outside the integer's range is undefined, so such values and non-finite
  // ones count as a mismatch before the cast. A region radius of 150.7 is cut to 150 and matches
  // an area of 150.
  if (!std::isfinite(radius) || radius < std::numeric_limits<std::int32_t>::min() ||
      radius > std::numeric_limits<std::int32_t>::max()) {
    return false;
  }
  return static_cast<std::int32_t>(radius) == area.radius();
}

}  // namespace

// Checks the flag before fetching, so an inactive presence costs no read of the store.
// rebuildPresence checks it again because it can also be given areas directly.
void LocationProcessor::updateLocationServicesAndRebuildPresence() {
  if (!isPresenceActive_) return;
  rebuildPresence(fetchCurrentAOIs());
}

void LocationProcessor::rebuildPresence(const std::vector<AOI>& areas) {
  if (!isPresenceActive_) return;
  auto manager = createLocationManagerIfNeeded();
  if (!manager) return;

  // Owns the strings that the keys of byId point into, so it must not change or go away while the
  // map is in use. An area without an id gets the empty string.
  std::vector<std::string> ids;
  ids.reserve(areas.size());
  for (const auto& area : areas) ids.push_back(area.id().value_or(""));
  // Positions in areas by id; a repeated id stands for its last area.
  std::unordered_map<std::string_view, std::size_t> byId;
  byId.reserve(areas.size());
  // For the ids A, B, A the map ends with A at 2 and B at 1, so toAdd becomes false, true, true
  // and the first A is not started.
  for (std::size_t index = 0; index < areas.size(); ++index) byId.insert_or_assign(ids[index], index);
  std::vector<bool> toAdd(areas.size(), false);
  for (const auto& [id, index] : byId) toAdd[index] = true;

  for (const auto& region : manager->monitoredRegions()) {
    auto found = byId.find(region.identifier);
    if (found == byId.end()) {
      manager->stopMonitoringForRegion(region);
      // A region that is no longer monitored gets no exit event, so its id has to leave the inside
      // set here.
      currentlyInsideAoIs_.erase(region.identifier);
      writeCurrentAoIs();
    } else if (regionMatches(region, areas[found->second])) {
      // An unchanged region keeps running and keeps its place in the inside set.
      toAdd[found->second] = false;
    } else {
      // Starting the region again below replaces the old one.
      LogWrapper::logInfo("Updating an existing AOI with new properties.");
      // Whether the device is inside the changed circle is not known yet; the state request at the
      // end puts the id back if it is.
      currentlyInsideAoIs_.erase(region.identifier);
    }
  }

  const double maximum = manager->maximumRegionMonitoringDistance();
  for (std::size_t index = 0; index < areas.size(); ++index) {
    if (!toAdd[index]) continue;
    const AOI& area = areas[index];
    const std::string& id = ids[index];
    double radius = area.radius();
    // A radius above the platform's limit is cut to it: with a limit of 1000, an area of 1500 is
    // monitored at 1000. The stored area keeps its own radius.
    if (maximum < radius) {
      LogWrapper::logError("AoI " + id + " (" + text::orNull(area.name()) + ") radius " +
                           text::shortestDecimal(radius) + " too large, using " + text::shortestDecimal(maximum));
      radius = maximum;
    }
    platform::CircularRegion region;
    region.identifier = id;
    region.latitude = area.lat();
    region.longitude = area.lng();
    region.radius = radius;
    region.notifyOnEntry = true;
    region.notifyOnExit = true;
    manager->startMonitoringForRegion(region);
  }

  sendPresenceUpdateAfterDelay(static_cast<std::int64_t>(kPresenceUpdateDelaySeconds));

  // In the background the system may suspend the app before a delayed task runs, so the states are
  // requested at once. Otherwise the request waits, which gives the newly started regions time to
  // settle.
  if (applicationState() == platform::ApplicationState::Background) {
    LogWrapper::logVerbose("Attempting immediate region state update.");
    requestStateForMonitoredRegions();
  } else {
    LogWrapper::logVerbose("Queueing delayed region state update.");
    std::weak_ptr<LocationProcessor> weak = weak_from_this();
    env_.scheduler->mainQueue().postDelayed(platform::Seconds(kPresenceUpdateDelaySeconds), [weak] {
      if (auto self = weak.lock()) {
        self->requestStateForMonitoredRegions();
      }
    });
  }
}

// The answers arrive one by one in didDetermineState. Without a manager there are no regions to
// ask about.
void LocationProcessor::requestStateForMonitoredRegions() {
  if (!locationManager_) return;
  for (const auto& region : locationManager_->monitoredRegions()) locationManager_->requestStateForRegion(region);
}

// Common end of enter, exit and determined-state events. Inserting a known id or erasing an absent
// one changes nothing, so repeated events do no harm.
void LocationProcessor::regionEntered(platform::LocationManager& manager, const platform::CircularRegion& region,
                                      bool inside) {
  if (LogWrapper::isVerboseEnabled()) {
    LogWrapper::logVerbose(std::string(inside ? "Entered region " : "Exited region ") +
                           bracketedNames(region.identifier));
  }
  if (inside) {
    currentlyInsideAoIs_.insert(region.identifier);
  } else {
    currentlyInsideAoIs_.erase(region.identifier);
  }
  lastUpdatedLocation_ = manager.location();
  writeCurrentAoIs();
  // If {A} was reported last, entering B gives {A, B} and schedules an update. Leaving B again
  // gives {A} and schedules nothing new, though an update already waiting still goes out.
  if (currentlyInsideAoIs_ != lastPresenceUpdateIncludedAoIs_) {
    sendPresenceUpdateAfterDelay(static_cast<std::int64_t>(kPresenceUpdateDelaySeconds));
  }
}

void LocationProcessor::didEnterRegion(platform::LocationManager& manager, const platform::CircularRegion& region) {
  regionEntered(manager, region, true);
}

void LocationProcessor::didExitRegion(platform::LocationManager& manager, const platform::CircularRegion& region) {
  regionEntered(manager, region, false);
}

void LocationProcessor::didDetermineState(platform::LocationManager& manager, platform::RegionState state,
                                          const platform::CircularRegion& region) {
  if (LogWrapper::isVerboseEnabled()) {
    LogWrapper::logVerbose("Determined state " + std::to_string(static_cast<int>(state)) + " for region " +
                           bracketedNames(region.identifier));
  }
  // A state that is neither inside nor outside leaves the set as it was.
  if (state == platform::RegionState::Inside) regionEntered(manager, region, true);
  if (state == platform::RegionState::Outside) regionEntered(manager, region, false);
}

void LocationProcessor::didStartMonitoringForRegion(platform::LocationManager& /*manager*/,
                                                    const platform::CircularRegion& region) {
  // The names come from the store: one fetch per region, so only when written.
  if (!LogWrapper::isVerboseEnabled()) return;
  LogWrapper::logVerbose("Started monitoring region " + bracketedNames(region.identifier));
  LogWrapper::logVerbose("Region details: (" + text::shortestDecimal(region.latitude) + ", " +
                         text::shortestDecimal(region.longitude) + ") x " + text::shortestDecimal(region.radius) + "m");
}

void LocationProcessor::didUpdateLocations(platform::LocationManager& /*manager*/,
                                           const std::vector<platform::Location>& locations) {
  if (LogWrapper::isVerboseEnabled()) LogWrapper::logVerbose("Updated locations: " + describe(locations));
  if (locations.empty()) return;
  // The platform delivers the fixes of one batch in time order, so the last is the newest.
  const platform::Location& newest = locations.back();
  if (lastUpdatedLocation_) {
    LogWrapper::logVerbose("Checking for stale (> 8hr) state.");
    // Must be worked out before the next line replaces the previous fix. It measures from that
    // fix's timestamp to the present, not to the timestamp of the new one.
    const double age = std::chrono::duration<double>(env_.clock->now() - lastUpdatedLocation_->timestamp).count();
    lastUpdatedLocation_ = newest;
    if (age > kStaleLocationSeconds) {
      requestAreasOfInterest(AreaRequestKind::Stale, {});
    } else {
      LogWrapper::logVerbose("Location updated recently (" + text::shortestDecimal(age) + "), ignoring SLC for AOIs.");
    }
  } else {
    LogWrapper::logVerbose("Initial location found at " + defaultDate(newest.timestamp) + ".");
    lastUpdatedLocation_ = newest;
    requestAreasOfInterest(AreaRequestKind::Initial, {});
  }
  // Runs for every batch with at least one fix, whether or not areas were requested.
  sendAllTrackingUpdates();
}

}  // namespace klaxo
