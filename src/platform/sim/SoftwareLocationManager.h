#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/LocationManager.h"
#include "platform/Scheduler.h"
#include "platform/geofence/GeofenceService.h"

namespace klaxo::platform::sim {

// How the simulated device answers: what the user chose, whether location
// services are on, and the platform's limits.
struct SoftwareLocationSettings {
  LocationAuthorizationStatus authorizationStatus = LocationAuthorizationStatus::NotDetermined;
  // The user's answer to a request while not determined; none leaves the
  // request unanswered (the prompt stays on screen).
  std::optional<LocationAuthorizationStatus> authorizationAnswer = LocationAuthorizationStatus::AuthorizedAlways;
  bool locationServicesEnabled = true;
  bool monitoringAvailable = true;
  double maximumRegionMonitoringDistance = 100000;
  // Cell edge of the region index (see RegionIndex).
  double indexCellDegrees = 0.02;
};

// The location manager of a desktop, which has no location hardware of its
// own: a fix source (the simulator, a GPX replay or a test, through
// deliverFix) with the geofence service, which decides region monitoring
// from those fixes.
//
// Callbacks are posted to the main queue; fixes, regions and requests are
// only acted upon while location services are on and use is authorized
// (always or when in use), as the platform does. Regions are evaluated on
// every valid fix whether or not location updates are on; the in/out rule
// is written down in docs/region-monitoring.md.
//
// Thread safety: call every method on the main queue (the host posts the
// control socket's commands there).
class SoftwareLocationManager final : public LocationManager {
 public:
  SoftwareLocationManager(Queue& mainQueue, SoftwareLocationSettings settings = {});
  ~SoftwareLocationManager() override;

  // LocationManager
  bool locationServicesEnabled() const override { return settings_.locationServicesEnabled; }
  bool isMonitoringAvailableForCircularRegions() const override { return settings_.monitoringAvailable; }
  LocationAuthorizationStatus authorizationStatus() const override { return settings_.authorizationStatus; }
  void requestAlwaysAuthorization() override;
  void setDelegate(std::weak_ptr<LocationManagerDelegate> delegate) override { delegate_ = std::move(delegate); }
  std::vector<CircularRegion> monitoredRegions() const override;
  void startMonitoringForRegion(const CircularRegion& region) override;
  void stopMonitoringForRegion(const CircularRegion& region) override;
  void requestStateForRegion(const CircularRegion& region) override;
  double maximumRegionMonitoringDistance() const override { return settings_.maximumRegionMonitoringDistance; }
  std::optional<Location> location() const override;
  void setActivityType(ActivityType type) override { activityType_ = type; }
  void setDesiredAccuracy(double metres) override { desiredAccuracy_ = metres; }
  void setDistanceFilter(double metres) override { distanceFilter_ = metres; }
  void setPausesLocationUpdatesAutomatically(bool pauses) override { pausesAutomatically_ = pauses; }
  void setAllowsBackgroundLocationUpdates(bool allows) override { allowsBackground_ = allows; }
  void startUpdatingLocation() override;
  void stopUpdatingLocation() override { updatingLocation_ = false; }
  void startUpdatingHeading() override { updatingHeading_ = true; }
  void stopUpdatingHeading() override { updatingHeading_ = false; }
  void startMonitoringSignificantLocationChanges() override;
  void stopMonitoringSignificantLocationChanges() override { monitoringSignificantChanges_ = false; }

  // The simulator's side.
  // A new position of the device. Returns false (and ignores it) when the
  // coordinate is not finite or the latitude is outside [-90, 90].
  bool deliverFix(const Location& fix);
  // The user changed the authorization in the settings; calls back when it differs.
  void setAuthorizationStatus(LocationAuthorizationStatus status);
  // The answer to the next request while not determined (none: no answer).
  void setAuthorizationAnswer(std::optional<LocationAuthorizationStatus> answer);
  // Location services switched on or off; calls back with the status.
  void setLocationServicesEnabled(bool enabled);

  // The last fix received, even while use is not allowed.
  const std::optional<Location>& latestFix() const { return latestFix_; }
  // The tracked state of a monitored region (unknown for others).
  RegionState stateOfRegion(const std::string& identifier) const;
  bool isUpdatingLocation() const { return updatingLocation_; }
  // Latest fix, authorization, services, update settings and monitored
  // regions with their states, for `klaxo ctl status`.
  nlohmann::json statusSummary() const;

  // "notDetermined", "restricted", "denied", "always", "whenInUse".
  static const char* authorizationName(LocationAuthorizationStatus status);
  static std::optional<LocationAuthorizationStatus> parseAuthorization(const std::string& text);

 private:
  using Callback = std::function<void(LocationManagerDelegate&, LocationManager&)>;

  bool useAllowed() const;
  void notify(Callback callback);
  void notifyAuthorization();
  void evaluateRegions(const Location& fix);
  void forwardUpdate(const Location& fix);
  // Reports fix to the delegate when it is a significant change (and updates
  // are off: their stream reports it then).
  void forwardSignificantChange(const Location& fix);

  Queue& mainQueue_;
  SoftwareLocationSettings settings_;
  std::weak_ptr<LocationManagerDelegate> delegate_;
  // Lets posted callbacks see that the manager is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  geofence::GeofenceService geofence_;

  std::optional<Location> latestFix_;
  std::optional<Location> latestValidFix_;
  std::optional<Location> lastDelivered_;
  bool authorizationRequestPending_ = false;
  bool updatingLocation_ = false;
  bool monitoringSignificantChanges_ = false;
  std::optional<Location> lastSignificant_;  // the last fix the significant-change service reported
  bool updatingHeading_ = false;
  ActivityType activityType_ = ActivityType::Other;
  double desiredAccuracy_ = kLocationAccuracyBest;
  double distanceFilter_ = kDistanceFilterNone;
  bool pausesAutomatically_ = true;
  bool allowsBackground_ = false;
};

}  // namespace klaxo::platform::sim
