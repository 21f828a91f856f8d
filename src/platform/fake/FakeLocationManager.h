#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/LocationManager.h"

namespace klaxo::platform::fake {

// A scripted location manager for unit tests: it records what the engine
// asks of it, keeps monitored regions in a map and lets the test fire the
// delegate callbacks and set the answers of the class queries.
// Thread safety: main queue (the test's thread) only.
class FakeLocationManager : public LocationManager {
 public:
  bool locationServicesEnabled() const override { return servicesEnabled; }
  bool isMonitoringAvailableForCircularRegions() const override { return monitoringAvailable; }
  LocationAuthorizationStatus authorizationStatus() const override { return status; }
  void requestAlwaysAuthorization() override { ++alwaysAuthorizationRequests; }
  void setDelegate(std::weak_ptr<LocationManagerDelegate> delegate) override { delegate_ = std::move(delegate); }

  std::vector<CircularRegion> monitoredRegions() const override;
  void startMonitoringForRegion(const CircularRegion& region) override;
  void stopMonitoringForRegion(const CircularRegion& region) override;
  void requestStateForRegion(const CircularRegion& region) override { stateRequests.push_back(region.identifier); }
  double maximumRegionMonitoringDistance() const override { return maximumDistance; }
  std::optional<Location> location() const override { return currentLocation; }

  void setActivityType(ActivityType type) override { activityType = type; }
  void setDesiredAccuracy(double metres) override { desiredAccuracy = metres; }
  void setDistanceFilter(double metres) override { distanceFilter = metres; }
  void setPausesLocationUpdatesAutomatically(bool pauses) override { pausesAutomatically = pauses; }
  void setAllowsBackgroundLocationUpdates(bool allows) override { allowsBackground = allows; }
  void startUpdatingLocation() override { updatingLocation = true; }
  void stopUpdatingLocation() override {
    updatingLocation = false;
    ++stopUpdatingLocationCount;
  }
  void startMonitoringSignificantLocationChanges() override { monitoringSignificantChanges = true; }
  void stopMonitoringSignificantLocationChanges() override { monitoringSignificantChanges = false; }
  void startUpdatingHeading() override { updatingHeading = true; }
  void stopUpdatingHeading() override {
    updatingHeading = false;
    ++stopUpdatingHeadingCount;
  }

  // Puts a region in the monitored set without telling anyone (a region left
  // from an earlier run).
  void addMonitoredRegion(const CircularRegion& region) { regions_[region.identifier] = region; }

  // Fire the delegate callbacks as the platform would.
  void changeAuthorization(LocationAuthorizationStatus newStatus);
  void enter(const std::string& identifier);
  void exit(const std::string& identifier);
  void determineState(RegionState state, const std::string& identifier);
  void updateLocations(const std::vector<Location>& locations);

  bool servicesEnabled = true;
  bool monitoringAvailable = true;
  LocationAuthorizationStatus status = LocationAuthorizationStatus::NotDetermined;
  double maximumDistance = 1000000;
  std::optional<Location> currentLocation;

  int alwaysAuthorizationRequests = 0;
  std::vector<CircularRegion> started;  // every startMonitoringForRegion, in order
  std::vector<std::string> stopped;     // identifiers of every stopMonitoringForRegion
  std::vector<std::string> stateRequests;
  int stopUpdatingLocationCount = 0;
  int stopUpdatingHeadingCount = 0;
  bool updatingLocation = false;
  bool updatingHeading = false;
  bool monitoringSignificantChanges = false;
  std::optional<ActivityType> activityType;
  std::optional<double> desiredAccuracy;
  std::optional<double> distanceFilter;
  std::optional<bool> pausesAutomatically;
  std::optional<bool> allowsBackground;

 private:
  CircularRegion regionNamed(const std::string& identifier) const;
  std::shared_ptr<LocationManagerDelegate> delegate() const { return delegate_.lock(); }

  std::weak_ptr<LocationManagerDelegate> delegate_;
  std::map<std::string, CircularRegion> regions_;
};

}  // namespace klaxo::platform::fake
