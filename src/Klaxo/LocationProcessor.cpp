#include "Klaxo/LocationProcessor.h"

#include "base/SharedInstance.h"
#include "base/Text.h"
#include "pembra/Shared/LogWrapper.h"
#include "platform/Env.h"
#include "preferences/AppPreferences.h"

namespace klaxo {

namespace {

SharedInstance<LocationProcessor>& shared() {
  static SharedInstance<LocationProcessor> instance;
  return instance;
}

// A stored identifier list: blank (white space and line breaks only) is the
// empty set; otherwise the untrimmed text split at every ",".
std::set<std::string> identifierSet(const OptionalText& text) {
  const std::string stored = text.value_or("");
  if (text::containsOnly(stored, " \t\n\r\v\f")) return {};
  auto pieces = text::split(stored, ',');
  return {std::make_move_iterator(pieces.begin()), std::make_move_iterator(pieces.end())};
}

}  // namespace

std::shared_ptr<LocationProcessor> LocationProcessor::sharedInstance() { return shared().get(); }

void LocationProcessor::resetSharedInstanceForTesting(std::shared_ptr<LocationProcessor> instance) {
  shared().set(std::move(instance));
}

LocationProcessor::LocationProcessor()
    : aoiBackgroundTask_(kInvalidBackgroundTask),
      aggressiveForegroundFilter_(50.0),
      aggressiveBackgroundFilter_(100.0),
      trackingDelay_(60.0),
      isPresenceActive_(false),
      currentlyInsideAoIs_(identifierSet(AppPreferences::currentAoIs())),
      lastPresenceUpdateIncludedAoIs_(identifierSet(AppPreferences::lastReportedAoIs())),
      trackingUpdateMinimumGap_(50.0),
      updatingStaleAreasOfInterest_(false),
      knownEvents_{"uuids"},
      deniedEvents_{"uuids"},
      askingForPermission_(false),
      hasDeniedPermission_(false) {}

LocationProcessor::~LocationProcessor() { scheduledPresenceUpdate_.cancel(); }

void LocationProcessor::writeCurrentAoIs() { AppPreferences::setCurrentAoIs(text::join(currentlyInsideAoIs_, ",")); }

void LocationProcessor::sendPresenceUpdateAfterDelay(std::int64_t seconds) {
  scheduledPresenceUpdate_.cancel();
  std::weak_ptr<LocationProcessor> weak = weak_from_this();
  scheduledPresenceUpdate_ = platform::Env::current().scheduler->mainQueue().postDelayed(
      platform::Seconds(static_cast<double>(seconds)), [weak] {
        if (auto self = weak.lock()) self->sendPresenceUpdate();
      });
}

void LocationProcessor::logNotAvailable(const char* entryPoint) {
  LogWrapper::logInfo(std::string(entryPoint) + " is not available in this build yet.");
}

void LocationProcessor::sendPresenceUpdate() { logNotAvailable("sendPresenceUpdate"); }

void LocationProcessor::sendAllTrackingUpdates() { logNotAvailable("sendAllTrackingUpdates"); }

void LocationProcessor::startForegroundTracking() { logNotAvailable("startForegroundTracking"); }

void LocationProcessor::shutdownTrackingServices() { logNotAvailable("shutdownTrackingServices"); }

}  // namespace klaxo
