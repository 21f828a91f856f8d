/*
 * Takes fixes pushed in through deliverFix and offers each one to the significant-change check,
 * the update stream and the region evaluation, in that order. Those steps post their delegate
 * calls to the main queue instead of making them inline. Authorization and the services switch
 * gate the path, but the latest fix is stored ahead of that gate so that a later start can report
 * it. An authorization request and its answer may come in either order and meet through a pending
 * flag. The members carry no lock, so the class depends on running on one queue, and posted tasks
 * check a liveness token before they touch it.
 */
#include "platform/sim/SoftwareLocationManager.h"

#include <algorithm>
#include <cmath>

#include "platform/geofence/Sphere.h"
#include "platform/logging/Logging.h"

namespace klaxo::platform::sim {

namespace {

using geofence::haversineMetres;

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

// The timestamp is written as fractional seconds since its clock's epoch, so 1500 ms becomes 1.5.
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
    : mainQueue_(mainQueue), settings_(settings), geofence_(settings.indexCellDegrees) {}

// Destroying alive_ together with the other members is what turns tasks still in the queue into
// no-ops.
SoftwareLocationManager::~SoftwareLocationManager() = default;

// Both conditions must hold: AuthorizedAlways with services switched off still gives false, as do
// NotDetermined, Restricted and Denied.
bool SoftwareLocationManager::useAllowed() const {
  const auto status = settings_.authorizationStatus;
  return settings_.locationServicesEnabled && (status == LocationAuthorizationStatus::AuthorizedAlways ||
                                               status == LocationAuthorizationStatus::AuthorizedWhenInUse);
}

// The delegate is looked up when the task runs, not when it is posted, so a delegate replaced in
// between gets the callback and one that has gone is skipped.
void SoftwareLocationManager::notify(Callback callback) {
  std::weak_ptr<bool> alive = alive_;
  mainQueue_.post([this, alive, callback = std::move(callback)] {
    // This test has to come first, because delegate_ is itself a member of the manager that may be
    // gone.
    if (alive.expired()) return;
    if (auto delegate = delegate_.lock()) callback(*delegate, *this);
  });
}

void SoftwareLocationManager::notifyAuthorization() {
  // The status is captured by value, so two quick changes each report their own value even if the
  // manager has moved on by the time the first callback runs.
  const auto status = settings_.authorizationStatus;
  notify([status](LocationManagerDelegate& delegate, LocationManager& manager) {
    delegate.didChangeAuthorizationStatus(manager, status);
  });
}

// ---- Authorization -------------------------------------------------------

void SoftwareLocationManager::requestAlwaysAuthorization() {
  // Once the user has decided, a further request does nothing and posts no callback.
  if (settings_.authorizationStatus != LocationAuthorizationStatus::NotDetermined) return;
  const bool alreadyAsked = authorizationRequestPending_;
  // The flag must be set before the answer is passed on, since setAuthorizationAnswer posts
  // nothing without a pending request.
  authorizationRequestPending_ = true;
  // A second request while the prompt is up gets no second answer.
  if (!alreadyAsked && settings_.authorizationAnswer) setAuthorizationAnswer(settings_.authorizationAnswer);
}

void SoftwareLocationManager::setAuthorizationAnswer(std::optional<LocationAuthorizationStatus> answer) {
  settings_.authorizationAnswer = answer;
  // With no request open the answer is only remembered for the next one; an absent answer leaves
  // an open request waiting.
  if (!answer || !authorizationRequestPending_) return;
  // The user answers the prompt after the request returned.
  std::weak_ptr<bool> alive = alive_;
  mainQueue_.post([this, alive, status = *answer] {
    // The flag is checked again because the prompt may have been settled since the post. If
    // AuthorizedAlways and then Denied are queued for one request, the first clears the flag and
    // the second is dropped.
    if (alive.expired() || !authorizationRequestPending_) return;
    setAuthorizationStatus(status);
  });
}

void SoftwareLocationManager::setAuthorizationStatus(LocationAuthorizationStatus status) {
  // A decided status closes the prompt, so a request is pending only while the status is
  // NotDetermined.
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
  // The callback carries the unchanged authorization status; a delegate has to ask
  // locationServicesEnabled to learn what switched.
  notifyAuthorization();
}

// ---- Regions -------------------------------------------------------------

std::vector<CircularRegion> SoftwareLocationManager::monitoredRegions() const { return geofence_.monitoredRegions(); }

void SoftwareLocationManager::startMonitoringForRegion(const CircularRegion& region) {
  if (!geofence_.startMonitoring(region)) return;
  notify([region](LocationManagerDelegate& delegate, LocationManager& manager) {
    delegate.didStartMonitoringForRegion(manager, region);
  });
}

void SoftwareLocationManager::stopMonitoringForRegion(const CircularRegion& region) {
  // Only the identifier selects the region; the centre and radius passed in play no part.
  geofence_.stopMonitoring(region.identifier);
}

RegionState SoftwareLocationManager::stateOfRegion(const std::string& identifier) const {
  return geofence_.stateOf(identifier);
}

void SoftwareLocationManager::requestStateForRegion(const CircularRegion& region) {
  std::weak_ptr<bool> alive = alive_;
  mainQueue_.post([this, alive, region] {
    if (alive.expired()) return;
    // The state is worked out inside the task, so a fix delivered after the request still counts.
    // Without permission the answer is Unknown for the region as given.
    auto answer = useAllowed() ? geofence_.determineState(region, latestValidFix_)
                               : std::pair<CircularRegion, RegionState>{region, RegionState::Unknown};
    if (auto delegate = delegate_.lock()) delegate->didDetermineState(*this, answer.second, answer.first);
  });
}

void SoftwareLocationManager::evaluateRegions(const Location& fix) {
  const auto transitions = geofence_.evaluate(fix);
  // Exits are posted ahead of entries, so a move from one region straight into another reports
  // leaving the first before entering the second.
  for (const CircularRegion* region : transitions.exited) {
    // The region is copied because the callback runs after this call, when the pointer from the
    // geofence service may no longer be good.
    notify([copy = *region](LocationManagerDelegate& delegate, LocationManager& manager) {
      delegate.didExitRegion(manager, copy);
    });
  }
  for (const CircularRegion* region : transitions.entered) {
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
  // Rejection happens before any member changes, so a bad coordinate leaves the previous fix in
  // place.
  if (!geofence::isValidCoordinate(given.latitude, given.longitude)) return false;
  Location fix = given;
  fix.longitude = geofence::normalizedLongitude(fix.longitude);
  latestFix_ = fix;
  // A fix without a valid accuracy has no trustworthy position.
  const bool valid = fix.horizontalAccuracy >= 0;
  if (valid) latestValidFix_ = fix;
  // True means the fix was accepted, not that the delegate will hear of it.
  if (!useAllowed()) return true;
  forwardSignificantChange(fix);
  forwardUpdate(fix);
  if (valid) evaluateRegions(fix);
  return true;
}

void SoftwareLocationManager::forwardSignificantChange(const Location& fix) {
  if (!monitoringSignificantChanges_ || fix.horizontalAccuracy < 0) return;
  // Distance counts from the last significant fix, not the previous one, so small steps add up:
  // moving straight on by 0.4 of the threshold each time skips 0.4 and 0.8 and reports at 1.2. A
  // move of exactly the threshold counts.
  if (lastSignificant_ && haversineMetres(lastSignificant_->latitude, lastSignificant_->longitude, fix.latitude,
                                          fix.longitude) < kSignificantChangeMetres) {
    return;
  }
  // The reference moves even while updates are on, so once they stop the distance is counted from
  // here.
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
  // Without a reference the next valid fix is significant whatever its distance.
  lastSignificant_.reset();
  // Like the platform, a start reports the position already known.
  if (latestValidFix_ && useAllowed()) forwardSignificantChange(*latestValidFix_);
}

void SoftwareLocationManager::forwardUpdate(const Location& fix) {
  if (!updatingLocation_) return;
  const bool valid = fix.horizontalAccuracy >= 0;
  // A negative filter lets every fix through, even one without a valid accuracy. With a filter of
  // 10, a fix exactly 10 m away is dropped; with 0, a fix at the same position is dropped.
  if (distanceFilter_ >= 0) {
    // Movement cannot be measured from a fix without a valid position.
    if (!valid) return;
    if (lastDelivered_ && haversineMetres(lastDelivered_->latitude, lastDelivered_->longitude, fix.latitude,
                                          fix.longitude) <= distanceFilter_) {
      return;
    }
  }
  // Only valid positions become the reference. It is kept with the filter off too, so a filter set
  // midway measures from the last delivered position.
  if (valid) lastDelivered_ = fix;
  notify([fix](LocationManagerDelegate& delegate, LocationManager& manager) {
    delegate.didUpdateLocations(manager, {fix});
  });
}

void SoftwareLocationManager::startUpdatingLocation() {
  if (updatingLocation_) return;
  updatingLocation_ = true;
  // Clearing the reference lets the first valid fix after a start pass any distance filter.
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
  // Text matches a status by its exact name or its plain decimal number, so "always" and "3" are
  // found while "Always" and "03" give none. A status numbered above 4 would need a higher bound.
  for (int value = 0; value <= 4; ++value) {
    const auto status = static_cast<LocationAuthorizationStatus>(value);
    if (text == authorizationName(status) || text == std::to_string(value)) return status;
  }
  return std::nullopt;
}

nlohmann::json SoftwareLocationManager::statusSummary() const {
  const auto status = settings_.authorizationStatus;
  // This reads latestFix_ directly, so the summary shows a position even while location()
  // withholds it; before the first fix it is null.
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
          {"monitoredRegions", geofence_.summary()}};
}

}  // namespace klaxo::platform::sim
