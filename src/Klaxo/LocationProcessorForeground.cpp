/*
 * Starts, renews and ends the continuous stream of fixes and headings used while there are
 * tracking events. The first start configures the manager; a further start while tracking is
 * active only clears the last send time and sends again. Stopping keeps the stored event ids,
 * while shutting down also forgets them and the panic button data. Both leave trackingActive_
 * false, so the next start configures the stream anew.
 */
#include "Klaxo/LocationProcessor.h"
#include "base/LogWrapper.h"
#include "platform/Env.h"
#include "preferences/AppPreferences.h"

// The stream of precise fixes that feeds event tracking.
namespace klaxo {
namespace {

constexpr double kTrackingIntervalSeconds = 50;
constexpr double kLowBatteryIntervalSeconds = 250;
constexpr double kLowBatteryDistanceFilter = 100;
// Below this fraction the battery counts as low; an unknown level (-1) does too.
constexpr float kLowBatteryLevel = 0.2F;

}  // namespace

void LocationProcessor::startForegroundTracking() {
  if (preferences_.trackingEventIds().empty()) {
    LogWrapper::logInfo("Tracking is not needed. Skipping startForegroundTracking()");
    return;
  }
  // exchange sets the flag and returns its old value in one step, so a repeated start does not
  // configure the manager twice.
  if (trackingActive_.exchange(true)) {
    LogWrapper::logInfo("Should already be tracking. Resetting timer and submitting updates if possible.");
  } else {
    LogWrapper::logInfo("startForegroundTracking()");
    startTrackingStream();
  }
  sentTrackingUpdateAt_.reset();
  sendAllTrackingUpdates();
}

void LocationProcessor::startTrackingStream() {
  trackingDelay_ = kTrackingIntervalSeconds;
  auto manager = createLocationManagerIfNeeded();
  manager->setActivityType(platform::ActivityType::Fitness);
  manager->setDesiredAccuracy(platform::kLocationAccuracyBest);
  manager->setDistanceFilter(aggressiveForegroundFilter_);
  manager->setPausesLocationUpdatesAutomatically(false);
  manager->setAllowsBackgroundLocationUpdates(true);
  // Stays at -1 without a device, which is below the threshold and so selects the low-battery
  // settings.
  float level = -1;
  if (auto device = env_.device) {
    // The platform reports a level of -1 until monitoring is on, so this comes before the read.
    device->setBatteryMonitoringEnabled(true);
    level = device->batteryLevel();
  }
  // Must follow the normal setup, because it overrides both values. A level of 0.1 gives a
  // distance filter of 100 and a delay of 250 instead of 50; a level of exactly 0.2F is not low.
  if (level < kLowBatteryLevel) {
    LogWrapper::logInfo("Low battery. Expanding range and slowing update frequency.");
    manager->setDistanceFilter(kLowBatteryDistanceFilter);
    trackingDelay_ = kLowBatteryIntervalSeconds;
  }
  manager->startUpdatingLocation();
  manager->startUpdatingHeading();
}

// Ends only the precise fixes and headings. Region monitoring and the significant-change service
// go on, and the event ids stay in the preferences.
void LocationProcessor::stopForegroundTracking() {
  if (!trackingActive_.get()) LogWrapper::logInfo("Tracking is not active but still stopForegroundTracking()");
  if (trackingTimer_) trackingTimer_->cancel();
  trackingTimer_.reset();
  currEventType_.reset();
  trackingActive_.set(false);
  if (locationManager_) {
    locationManager_->stopUpdatingLocation();
    locationManager_->stopUpdatingHeading();
  }
  LogWrapper::logInfo("stopForegroundTracking()");
}

void LocationProcessor::shutdownTrackingServices() {
  if (auto device = env_.device) device->setBatteryMonitoringEnabled(false);
  LogWrapper::logInfo("shutdownTrackingServices()");
  if (locationManager_) {
    locationManager_->stopUpdatingLocation();
    locationManager_->stopUpdatingHeading();
  }
  sentTrackingUpdateAt_.reset();
  currEventType_.reset();
  preferences_.setTrackingEventIds(std::vector<std::string>{});
  preferences_.setPanicButtonData(std::nullopt);
  trackingActive_.set(false);
  refreshDebugInformation();
}

}  // namespace klaxo
