#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Clock.h"

namespace klaxo::platform {

// Authorization of location use; the numbers are the platform's.
enum class LocationAuthorizationStatus : int {
  NotDetermined = 0,
  Restricted = 1,
  Denied = 2,
  AuthorizedAlways = 3,
  AuthorizedWhenInUse = 4,
};

enum class RegionState : int { Unknown = 0, Inside = 1, Outside = 2 };

enum class ActivityType { Other, AutomotiveNavigation, Fitness, OtherNavigation, Airborne };

// One fix. Accuracy, course and speed are negative when not valid.
struct Location {
  double latitude = 0;
  double longitude = 0;
  double horizontalAccuracy = -1;  // metres
  double course = -1;              // degrees from true north
  double speed = -1;               // metres per second
  WallTime timestamp{};
};

// A monitored circle.
struct CircularRegion {
  std::string identifier;
  double latitude = 0;
  double longitude = 0;
  double radius = 0;  // metres
  bool notifyOnEntry = true;
  bool notifyOnExit = true;
};

class LocationManager;

// The location engine's side. Every callback arrives on the main queue.
class LocationManagerDelegate {
 public:
  virtual ~LocationManagerDelegate() = default;
  virtual void didChangeAuthorizationStatus(LocationManager& manager, LocationAuthorizationStatus status) = 0;
  virtual void didEnterRegion(LocationManager& manager, const CircularRegion& region) = 0;
  virtual void didExitRegion(LocationManager& manager, const CircularRegion& region) = 0;
  virtual void didDetermineState(LocationManager& manager, RegionState state, const CircularRegion& region) = 0;
  virtual void didStartMonitoringForRegion(LocationManager& manager, const CircularRegion& region) = 0;
  // The newest fix last.
  virtual void didUpdateLocations(LocationManager& manager, const std::vector<Location>& locations) = 0;
};

// Stands in for the platform location manager: authorization, region
// monitoring and location updates with their settings.
// Thread safety: call from the main queue.
class LocationManager {
 public:
  virtual ~LocationManager() = default;

  virtual bool locationServicesEnabled() const = 0;
  virtual bool isMonitoringAvailableForCircularRegions() const = 0;
  virtual LocationAuthorizationStatus authorizationStatus() const = 0;
  // Answered later by didChangeAuthorizationStatus.
  virtual void requestAlwaysAuthorization() = 0;

  // Held weakly; none stops the callbacks.
  virtual void setDelegate(std::weak_ptr<LocationManagerDelegate> delegate) = 0;

  virtual std::vector<CircularRegion> monitoredRegions() const = 0;
  // A region with an identifier already monitored replaces it.
  virtual void startMonitoringForRegion(const CircularRegion& region) = 0;
  virtual void stopMonitoringForRegion(const CircularRegion& region) = 0;
  // Answered later by didDetermineState.
  virtual void requestStateForRegion(const CircularRegion& region) = 0;
  virtual double maximumRegionMonitoringDistance() const = 0;

  // The most recent fix, or none.
  virtual std::optional<Location> location() const = 0;

  virtual void setActivityType(ActivityType type) = 0;
  virtual void setDesiredAccuracy(double metres) = 0;  // negative: the best there is
  virtual void setDistanceFilter(double metres) = 0;   // negative: none
  virtual void setPausesLocationUpdatesAutomatically(bool pauses) = 0;
  virtual void setAllowsBackgroundLocationUpdates(bool allows) = 0;
  virtual void startUpdatingLocation() = 0;
  virtual void stopUpdatingLocation() = 0;
  virtual void startUpdatingHeading() = 0;
  virtual void stopUpdatingHeading() = 0;
  // The significant-change service: didUpdateLocations with the position
  // known at the start, then whenever the device has moved at least
  // kSignificantChangeMetres from the last one it reported. Presence relies
  // on it for its first location update and the eight-hour check, which
  // otherwise came only while tracking streams fixes.
  virtual void startMonitoringSignificantLocationChanges() = 0;
  virtual void stopMonitoringSignificantLocationChanges() = 0;
};

// The distance the significant-change service waits for (the platform's is
// about 500 m).
inline constexpr double kSignificantChangeMetres = 500;

// The best accuracy there is (the platform's "best" constant).
inline constexpr double kLocationAccuracyBest = -1;
// No distance filter.
inline constexpr double kDistanceFilterNone = -1;

}  // namespace klaxo::platform
