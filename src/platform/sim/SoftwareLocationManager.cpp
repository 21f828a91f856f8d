#include "platform/sim/SoftwareLocationManager.h"

#include <algorithm>
#include <cmath>

#include "platform/logging/Logging.h"
#include "platform/sim/Sphere.h"

namespace klaxo::platform::sim {

namespace {

bool validCoordinate(double latitude, double longitude) {
  return std::isfinite(latitude) && std::isfinite(longitude) && latitude >= -90.0 && latitude <= 90.0;
}

const char* stateName(RegionState state) {
  switch (state) {
    case RegionState::Inside: return "inside";
    case RegionState::Outside: return "outside";
    case RegionState::Unknown: return "unknown";
  }
  return "unknown";
}

const char* activityName(ActivityType type) {
  switch (type) {
    case ActivityType::Other: return "other";
    case ActivityType::AutomotiveNavigation: return "automotiveNavigation";
    case ActivityType::Fitness: return "fitness";
    case ActivityType::OtherNavigation: return "otherNavigation";
    case ActivityType::Airborne: return "airborne";
  }
  return "other";
}

nlohmann::json locationJson(const Location& fix) {
  return {{"latitude", fix.latitude},
          {"longitude", fix.longitude},
          {"horizontalAccuracy", fix.horizontalAccuracy},
          {"course", fix.course},
          {"speed", fix.speed},
          {"timestamp", std::chrono::duration<double>(fix.timestamp.time_since_epoch()).count()}};
}

}  // namespace

SoftwareLocationManager::SoftwareLocationManager(Queue& mainQueue, SoftwareLocationSettings settings)
    : mainQueue_(mainQueue), settings_(settings), index_(settings.indexCellDegrees) {}

SoftwareLocationManager::~SoftwareLocationManager() = default;

bool SoftwareLocationManager::useAllowed() const {
  const auto status = settings_.authorizationStatus;
  return settings_.locationServicesEnabled && (status == LocationAuthorizationStatus::AuthorizedAlways ||
                                               status == LocationAuthorizationStatus::AuthorizedWhenInUse);
}

void SoftwareLocationManager::notify(Callback callback) {
  std::weak_ptr<bool> alive = alive_;
  mainQueue_.post([this, alive, callback = std::move(callback)] {
    if (alive.expired()) return;
    if (auto delegate = delegate_.lock()) callback(*delegate, *this);
  });
}

void SoftwareLocationManager::notifyAuthorization() {
  const auto status = settings_.authorizationStatus;
  notify([status](LocationManagerDelegate& delegate, LocationManager& manager) {
    delegate.didChangeAuthorizationStatus(manager, status);
  });
}

// ---- Authorization -------------------------------------------------------

void SoftwareLocationManager::requestAlwaysAuthorization() {
  if (settings_.authorizationStatus != LocationAuthorizationStatus::NotDetermined) return;
  const bool alreadyAsked = authorizationRequestPending_;
  authorizationRequestPending_ = true;
  // A second request while the prompt is up gets no second answer.
  if (!alreadyAsked && settings_.authorizationAnswer) setAuthorizationAnswer(settings_.authorizationAnswer);
}

void SoftwareLocationManager::setAuthorizationAnswer(std::optional<LocationAuthorizationStatus> answer) {
  settings_.authorizationAnswer = answer;
  if (!answer || !authorizationRequestPending_) return;
  // The user answers the prompt after the request returned.
  std::weak_ptr<bool> alive = alive_;
  mainQueue_.post([this, alive, status = *answer] {
    if (alive.expired() || !authorizationRequestPending_) return;
    setAuthorizationStatus(status);
  });
}

void SoftwareLocationManager::setAuthorizationStatus(LocationAuthorizationStatus status) {
  if (status != LocationAuthorizationStatus::NotDetermined) authorizationRequestPending_ = false;
  if (status == settings_.authorizationStatus) return;
  settings_.authorizationStatus = status;
  Log::info("Simulated location authorization is now " + std::string(authorizationName(status)));
  notifyAuthorization();
}

void SoftwareLocationManager::setLocationServicesEnabled(bool enabled) {
  if (enabled == settings_.locationServicesEnabled) return;
  settings_.locationServicesEnabled = enabled;
  Log::info(enabled ? "Simulated location services switched on" : "Simulated location services switched off");
  notifyAuthorization();
}

// ---- Regions -------------------------------------------------------------

std::vector<CircularRegion> SoftwareLocationManager::monitoredRegions() const {
  std::vector<CircularRegion> regions;
  regions.reserve(handles_.size());
  for (const auto& [identifier, handle] : handles_) regions.push_back(slot(handle).region);
  return regions;
}

void SoftwareLocationManager::startMonitoringForRegion(const CircularRegion& region) {
  if (!validCoordinate(region.latitude, region.longitude) || !std::isfinite(region.radius) || region.radius < 0) {
    Log::error("Cannot monitor region " + region.identifier + ": invalid centre or radius");
    return;
  }
  auto [found, added] = handles_.try_emplace(region.identifier, 0);
  if (added) {
    if (freeHandles_.empty()) {
      found->second = static_cast<Handle>(slots_.size());
      slots_.emplace_back();
    } else {
      found->second = freeHandles_.back();
      freeHandles_.pop_back();
    }
  }
  const Handle handle = found->second;
  // A replaced region starts over: its state is unknown until the next fix.
  slots_[handle] = Monitored{region, RegionState::Unknown};
  inside_.erase(handle);
  undetermined_.insert(handle);
  index_.insert(handle, region.latitude, region.longitude, region.radius);
  notify([region](LocationManagerDelegate& delegate, LocationManager& manager) {
    delegate.didStartMonitoringForRegion(manager, region);
  });
}

void SoftwareLocationManager::stopMonitoringForRegion(const CircularRegion& region) {
  auto found = handles_.find(region.identifier);
  if (found == handles_.end()) return;
  const Handle handle = found->second;
  index_.remove(handle);
  slots_[handle].reset();
  freeHandles_.push_back(handle);
  inside_.erase(handle);
  undetermined_.erase(handle);
  handles_.erase(found);
}

RegionState SoftwareLocationManager::stateOfRegion(const std::string& identifier) const {
  auto found = handles_.find(identifier);
  return found == handles_.end() ? RegionState::Unknown : slot(found->second).state;
}

void SoftwareLocationManager::setState(Handle handle, RegionState state) {
  slot(handle).state = state;
  undetermined_.erase(handle);
  if (state == RegionState::Inside) {
    inside_.insert(handle);
  } else {
    inside_.erase(handle);
  }
}

RegionState SoftwareLocationManager::plainState(const CircularRegion& region) const {
  if (!latestValidFix_) return RegionState::Unknown;
  const double distance =
      haversineMetres(region.latitude, region.longitude, latestValidFix_->latitude, latestValidFix_->longitude);
  return distance <= region.radius ? RegionState::Inside : RegionState::Outside;
}

void SoftwareLocationManager::requestStateForRegion(const CircularRegion& region) {
  std::weak_ptr<bool> alive = alive_;
  mainQueue_.post([this, alive, region] {
    if (alive.expired()) return;
    CircularRegion answered = region;
    RegionState state = RegionState::Unknown;
    if (useAllowed()) {
      auto found = handles_.find(region.identifier);
      if (found == handles_.end()) {
        state = plainState(region);
      } else {
        Monitored& monitored = slot(found->second);
        answered = monitored.region;
        state = monitored.state;
        // Settle an undetermined region now so the next fix does not report
        // the same state again as an entry.
        if (state == RegionState::Unknown) {
          state = plainState(monitored.region);
          if (state != RegionState::Unknown) setState(found->second, state);
        }
      }
    }
    if (auto delegate = delegate_.lock()) delegate->didDetermineState(*this, state, answered);
  });
}

double SoftwareLocationManager::exitMargin(double horizontalAccuracy) {
  return std::clamp(2.0 * horizontalAccuracy, 20.0, 200.0);
}

void SoftwareLocationManager::evaluateRegions(const Location& fix) {
  std::vector<Handle> containing = index_.containing(fix.latitude, fix.longitude);
  std::sort(containing.begin(), containing.end());
  std::vector<const CircularRegion*> entered;
  std::vector<const CircularRegion*> exited;
  for (Handle handle : containing) {
    if (slot(handle).state == RegionState::Inside) continue;
    setState(handle, RegionState::Inside);
    entered.push_back(&slot(handle).region);
  }
  const double margin = exitMargin(fix.horizontalAccuracy);
  for (auto it = inside_.begin(); it != inside_.end();) {
    const Handle handle = *it++;
    if (std::binary_search(containing.begin(), containing.end(), handle)) continue;
    const CircularRegion& region = slot(handle).region;
    if (haversineMetres(region.latitude, region.longitude, fix.latitude, fix.longitude) <= region.radius + margin) {
      continue;
    }
    setState(handle, RegionState::Outside);
    exited.push_back(&region);
  }
  // What this fix did not find inside is outside; leaving nothing is no exit.
  while (!undetermined_.empty()) setState(*undetermined_.begin(), RegionState::Outside);

  auto byIdentifier = [](const CircularRegion* a, const CircularRegion* b) { return a->identifier < b->identifier; };
  std::sort(exited.begin(), exited.end(), byIdentifier);
  std::sort(entered.begin(), entered.end(), byIdentifier);
  for (const CircularRegion* region : exited) {
    if (!region->notifyOnExit) continue;
    notify([copy = *region](LocationManagerDelegate& delegate, LocationManager& manager) {
      delegate.didExitRegion(manager, copy);
    });
  }
  for (const CircularRegion* region : entered) {
    if (!region->notifyOnEntry) continue;
    notify([copy = *region](LocationManagerDelegate& delegate, LocationManager& manager) {
      delegate.didEnterRegion(manager, copy);
    });
  }
}

// ---- Fixes ---------------------------------------------------------------

std::optional<Location> SoftwareLocationManager::location() const {
  if (!useAllowed()) return std::nullopt;
  return latestFix_;
}

bool SoftwareLocationManager::deliverFix(const Location& given) {
  if (!validCoordinate(given.latitude, given.longitude)) return false;
  Location fix = given;
  fix.longitude = normalizedLongitude(fix.longitude);
  latestFix_ = fix;
  // A fix without a valid accuracy has no trustworthy position.
  const bool valid = fix.horizontalAccuracy >= 0;
  if (valid) latestValidFix_ = fix;
  if (!useAllowed()) return true;
  forwardSignificantChange(fix);
  forwardUpdate(fix);
  if (valid) evaluateRegions(fix);
  return true;
}

void SoftwareLocationManager::forwardSignificantChange(const Location& fix) {
  if (!monitoringSignificantChanges_ || fix.horizontalAccuracy < 0) return;
  if (lastSignificant_ && haversineMetres(lastSignificant_->latitude, lastSignificant_->longitude, fix.latitude,
                                          fix.longitude) < kSignificantChangeMetres) {
    return;
  }
  lastSignificant_ = fix;
  // The fix goes out once: with updates on, their stream reports it.
  if (updatingLocation_) return;
  notify([fix](LocationManagerDelegate& delegate, LocationManager& manager) {
    delegate.didUpdateLocations(manager, {fix});
  });
}

void SoftwareLocationManager::startMonitoringSignificantLocationChanges() {
  if (monitoringSignificantChanges_) return;
  monitoringSignificantChanges_ = true;
  lastSignificant_.reset();
  // Like the platform, a start reports the position already known.
  if (latestValidFix_ && useAllowed()) forwardSignificantChange(*latestValidFix_);
}

void SoftwareLocationManager::forwardUpdate(const Location& fix) {
  if (!updatingLocation_) return;
  const bool valid = fix.horizontalAccuracy >= 0;
  if (distanceFilter_ >= 0) {
    // Movement cannot be measured from a fix without a valid position.
    if (!valid) return;
    if (lastDelivered_ && haversineMetres(lastDelivered_->latitude, lastDelivered_->longitude, fix.latitude,
                                          fix.longitude) <= distanceFilter_) {
      return;
    }
  }
  if (valid) lastDelivered_ = fix;
  notify([fix](LocationManagerDelegate& delegate, LocationManager& manager) {
    delegate.didUpdateLocations(manager, {fix});
  });
}

void SoftwareLocationManager::startUpdatingLocation() {
  if (updatingLocation_) return;
  updatingLocation_ = true;
  lastDelivered_.reset();
  // Like the platform, a start reports the position already known.
  if (latestFix_ && useAllowed()) forwardUpdate(*latestFix_);
}

// ---- Status --------------------------------------------------------------

const char* SoftwareLocationManager::authorizationName(LocationAuthorizationStatus status) {
  switch (status) {
    case LocationAuthorizationStatus::NotDetermined: return "notDetermined";
    case LocationAuthorizationStatus::Restricted: return "restricted";
    case LocationAuthorizationStatus::Denied: return "denied";
    case LocationAuthorizationStatus::AuthorizedAlways: return "always";
    case LocationAuthorizationStatus::AuthorizedWhenInUse: return "whenInUse";
  }
  return "notDetermined";
}

std::optional<LocationAuthorizationStatus> SoftwareLocationManager::parseAuthorization(const std::string& text) {
  for (int value = 0; value <= 4; ++value) {
    const auto status = static_cast<LocationAuthorizationStatus>(value);
    if (text == authorizationName(status) || text == std::to_string(value)) return status;
  }
  return std::nullopt;
}

nlohmann::json SoftwareLocationManager::statusSummary() const {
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
  const auto status = settings_.authorizationStatus;
  return {{"location", latestFix_ ? locationJson(*latestFix_) : nlohmann::json(nullptr)},
          {"authorizationStatus", static_cast<int>(status)},
          {"authorization", authorizationName(status)},
          {"authorizationRequestPending", authorizationRequestPending_},
          {"locationServicesEnabled", settings_.locationServicesEnabled},
          {"updatingLocation", updatingLocation_},
          {"monitoringSignificantChanges", monitoringSignificantChanges_},
          {"updatingHeading", updatingHeading_},
          {"activityType", activityName(activityType_)},
          {"desiredAccuracy", desiredAccuracy_},
          {"distanceFilter", distanceFilter_},
          {"pausesLocationUpdatesAutomatically", pausesAutomatically_},
          {"allowsBackgroundLocationUpdates", allowsBackground_},
          {"maximumRegionMonitoringDistance", settings_.maximumRegionMonitoringDistance},
          {"monitoredRegions", std::move(regions)}};
}

}  // namespace klaxo::platform::sim
