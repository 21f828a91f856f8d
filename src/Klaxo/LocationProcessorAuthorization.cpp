/*
 * Turns the system's location permission into a running or stopped location engine. Enabling first
 * gets the shared manager, then checks that location services are on and that circular regions can
 * be monitored, and only then acts on the authorization status. Status changes that the manager
 * reports later go through the same switch, so a first request and a late answer take one path.
 * When services are off or the status is still 0, an app in the background tries a local
 * notification first, because an alert or system request needs the user in front of the app.
 */
#include "Klaxo/LocationProcessor.h"
#include "base/LogWrapper.h"
#include "platform/Env.h"
#include "platform/UserNotificationCenter.h"
#include "preferences/AppPreferences.h"

namespace klaxo {

namespace {

constexpr const char* kLocationSettingsUrl =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_LocationServices";
constexpr const char* kPermissionNotificationIdentifier = "location-permission-desired";

std::string localized(const platform::Env& env, const char* key) { return env.bundle->localizedString(key); }

}  // namespace

// Creates the manager on first use and hands out the same one afterwards. If there is no factory,
// or the factory returns nothing, locationManager_ stays empty, so the caller gets null and the
// next call tries again.
std::shared_ptr<platform::LocationManager> LocationProcessor::createLocationManagerIfNeeded() {
  if (!locationManager_) {
    auto& factory = env_.locationManagerFactory;
    if (!factory) {
      LogWrapper::logError("No location manager is available on this device");
      return nullptr;
    }
    locationManager_ = factory();
    // weak_from_this() gives an empty pointer unless a shared_ptr already owns this object, so the
    // processor must be held by one before the manager is first created, or the callbacks have no
    // target.
    if (locationManager_) locationManager_->setDelegate(weak_from_this());
  }
  return locationManager_;
}

// Returns true only when the status switch ends in its authorized case. False is not a final
// refusal: a prompt, a notification or a permission request may just have been started.
bool LocationProcessor::enableLocationIfPossible() {
  auto manager = createLocationManagerIfNeeded();
  if (!manager) return false;
  if (!manager->locationServicesEnabled()) {
    LogWrapper::logError("Location services are disabled");
    // A second prompt appears only while tracking events wait and the user has not pressed cancel.
    // With the request mark set, one event id and no cancel, the condition is false and the alert
    // is shown again; after a cancel it is true and only the tracking updates go out.
    if (preferences_.locationServicesRequested() && (preferences_.trackingEventIds().empty() || hasDeniedPermission_)) {
      // The user was asked already; let pending tracking report that location is off.
      sendAllTrackingUpdates();
      return false;
    }
    LogWrapper::logInfo("Prompting user to enable services.");
    promptToEnableLocationServices();
    return false;
  }
  if (!manager->isMonitoringAvailableForCircularRegions()) {
    LogWrapper::logInfo("This device is not capable of circular region geofencing");
    return false;
  }
  return enableLocationBasedOnAuthorizationStatus(static_cast<std::int32_t>(manager->authorizationStatus()));
}

bool LocationProcessor::enableLocationBasedOnAuthorizationStatus(std::int32_t status) {
  switch (status) {
    case 0: {
      // True means the notification path took over, so the system request waits for a later call.
      // Otherwise the request goes out now and its answer arrives through
      // didChangeAuthorizationStatus, which is why this case returns false.
      if (createLocalNotification()) return false;
      if (auto manager = createLocationManagerIfNeeded()) manager->requestAlwaysAuthorization();
      LogWrapper::logInfo("Requesting authorization to always obtain location--not currently determined");
      return false;
    }
    case 1:
      LogWrapper::logError("Location services are restricted");
      // Restricted and denied both tear down whatever an earlier authorization had started, since
      // this switch also runs when permission is withdrawn later.
      shutdownLocationServices();
      return false;
    case 2:
      LogWrapper::logError("Location services denied");
      shutdownLocationServices();
      return false;
    case 3:
    case 4: {
      // The first location update starts the initial area refresh; without
      // tracking, only the significant-change service delivers one.
      createLocationManagerIfNeeded()->startMonitoringSignificantLocationChanges();
      // Has to be set before the next call, which returns at once while presence is inactive.
      isPresenceActive_ = true;
      updateLocationServicesAndRebuildPresence();
      LogWrapper::logInfo("Location services authorized always");
      if (preferences_.trackingServicesNeeded()) {
        // This already sends the tracking updates once; the delayed task below sends them a second
        // time. Its weak pointer lets the engine be destroyed while the task still waits.
        startForegroundTracking();
        std::weak_ptr<LocationProcessor> weak = weak_from_this();
        env_.scheduler->mainQueue().postDelayed(platform::Seconds(kTrackingCatchUpDelaySeconds), [weak] {
          if (auto self = weak.lock()) self->sendAllTrackingUpdates();
        });
      }
      return true;
    }
    default: LogWrapper::logVerbose("Location services status unhandled: " + std::to_string(status)); return false;
  }
}

void LocationProcessor::didChangeAuthorizationStatus(platform::LocationManager& /*manager*/,
                                                     platform::LocationAuthorizationStatus status) {
  const auto value = static_cast<std::int32_t>(status);
  LogWrapper::logVerbose("Location authorization status changed to " + std::to_string(value));
  enableLocationBasedOnAuthorizationStatus(value);
}

// Returns true when the caller must hold back its own prompt, and that includes the case where no
// notification centre exists. It returns false outside the background, or once an earlier attempt
// or request is on record.
bool LocationProcessor::createLocalNotification() {
  if (applicationState() != platform::ApplicationState::Background) return false;
  if (preferences_.firstLocationAccessAttempt() || preferences_.locationServicesRequested()) return false;
  // Recorded and saved before anything is posted, so a later background call stops at the check
  // above even if posting fails.
  preferences_.setFirstLocationAccessAttempt(true);
  preferences_.savePreferences();

  platform::NotificationRequest request;
  request.identifier = kPermissionNotificationIdentifier;
  request.title = localized(env_, "appDelegate.permissionDesiredLocationServicesTitle");
  request.body = localized(env_, "appDelegate.permissionDesiredLocationServicesMessage");
  request.timeInterval = platform::Seconds(3.0);
  request.repeats = false;

  auto center = env_.userNotificationCenter;
  if (!center) {
    LogWrapper::logError("Unable to show background permission notification no notification centre");
    return true;
  }
  // This drops every pending request of the centre, not just the one with this identifier.
  center->removeAllPendingNotificationRequests();
  center->addNotificationRequest(std::move(request), [](std::optional<std::string> error) {
    if (error) LogWrapper::logError("Unable to show background permission notification " + *error);
  });
  return true;
}

void LocationProcessor::promptToEnableLocationServices() {
  if (createLocalNotification()) return;
  askingForPermission_ = true;
  // Saved before the alert appears, so another enable attempt while it is still open already
  // counts as asked.
  preferences_.setLocationServicesRequested(true);
  preferences_.savePreferences();

  std::weak_ptr<LocationProcessor> weak = weak_from_this();
  platform::Alert alert;
  alert.title = localized(env_, "locationProcessor.enable.location.title");
  alert.message = localized(env_, "locationProcessor.enable.location.message");
  alert.actions.push_back({localized(env_, "global.cancel"), [weak] {
                             auto self = weak.lock();
                             if (!self) return;
                             LogWrapper::logInfo("User dismissed location services enable request.");
                             // From now on enableLocationIfPossible reports through the tracking
                             // updates instead of showing this alert again, as long as the request
                             // mark stays set.
                             self->hasDeniedPermission_ = true;
                             self->askingForPermission_ = false;
                             self->sendAllTrackingUpdates();
                           }});
  // Going to the settings is not a refusal, so hasDeniedPermission_ stays as it was.
  alert.actions.push_back({localized(env_, "global.settings"), [weak] {
                             auto self = weak.lock();
                             if (!self) return;
                             self->askingForPermission_ = false;
                             if (auto application = self->env_.application) {
                               application->openURL(kLocationSettingsUrl);
                             }
                           }});
  showAlert(std::move(alert));
}

void LocationProcessor::showAlert(platform::Alert alert) {
  // Alerts are always presented through a hop to the main queue.
  // The Env outlives the tasks of its own scheduler.
  env_.scheduler->mainQueue().post([&env = env_, alert = std::move(alert)]() mutable {
    if (auto application = env.application) application->presentAlert(std::move(alert));
  });
}

// Stops every service on an existing manager but does not create one just to stop it. The presence
// state below is cleared in either case.
void LocationProcessor::shutdownLocationServices() {
  if (locationManager_) {
    locationManager_->stopUpdatingLocation();
    locationManager_->stopUpdatingHeading();
    locationManager_->stopMonitoringSignificantLocationChanges();
    for (const auto& region : locationManager_->monitoredRegions()) locationManager_->stopMonitoringForRegion(region);
  }
  currentlyInsideAoIs_.clear();
  preferences_.setCurrentAoIs(std::string());
  // While this is false, buildPresenceObject yields nothing and rebuildPresence returns early, so
  // no region is started again until presence is switched back on.
  isPresenceActive_ = false;
  refreshDebugInformation();
}

}  // namespace klaxo
