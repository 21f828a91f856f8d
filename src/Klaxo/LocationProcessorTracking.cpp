/*
 * Builds and posts a location report for the tracking events listed in the preferences. The
 * shorter overloads all funnel into the four-argument sendTrackingUpdateWithEventId, which passes
 * its gates in a fixed order: no permission prompt pending, the named event admitted, a non-empty
 * list, a location or a denial to report, and the wait period. Only then is the send time stored
 * and the list walked, one post per event. Answers come back through a callback to
 * handleTrackingAnswer, which maintains knownEvents_; that set decides here between "started" and
 * "updated" and whether the wait period applies.
 */
#include "Klaxo/LocationProcessor.h"
#include "base/JsonWriting.h"
#include "base/LogWrapper.h"
#include "base/Text.h"
#include "base/Time.h"
#include "platform/Env.h"
#include "preferences/AppPreferences.h"

// The tracking update document and the submission pass that posts one per
// listed tracking event.
namespace klaxo {
namespace {

constexpr const char* kLoggedOut = "logged-out";

// A missing text becomes an explicit JSON null, so its key stays in the document.
nlohmann::json textOrNull(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// ["a", "b"]: the list as the skipping message shows it.
std::string listText(const std::vector<std::string>& events) {
  return "[" + text::join(events, ", ", [](const std::string& event) { return "\"" + event + "\""; }) + "]";
}

}  // namespace

bool LocationProcessor::isTrackingNeeded() { return !preferences_.trackingEventIds().empty(); }

nlohmann::json LocationProcessor::buildTrackingUpdateWithEventId(const std::string& eventId,
                                                                 const std::optional<std::string>& stateOverride) {
  // An id enters knownEvents_ once the server accepts an update for it, so reports posted before
  // that answer say "started". An override such as "logged-out" replaces either word.
  std::string state = stateOverride.value_or(knownEvents_.count(eventId) ? "updated" : "started");
  nlohmann::json coordinates = {0.0, 0.0};
  nlohmann::json properties = {{"accuracyInM", 0.0}};
  // Without presence the state is overwritten even when an override was given, and the coordinates
  // stay 0, 0 even if an older location is still held.
  if (!isPresenceActive_) {
    state = "permission-denied";
    properties["bearing"] = 0.0;
    properties["speedInMetersPerSec"] = 0.0;
  } else if (lastUpdatedLocation_) {
    const auto& location = *lastUpdatedLocation_;
    // Longitude goes first, as GeoJSON orders a point.
    coordinates = {location.longitude, location.latitude};
    properties["accuracyInM"] = location.horizontalAccuracy;
    // A negative course or speed is left out of the document, while 0 is a real value and is sent.
    if (location.course >= 0) properties["bearing"] = location.course;
    if (location.speed >= 0) properties["speedInMetersPerSec"] = location.speed;
  }
  return {{"trackingEventId", eventId},
          {"userId", textOrNull(preferences_.userId())},
          {"deviceId", textOrNull(preferences_.userDeviceId())},
          {"state", state},
          {"geometryType", "point"},
          {"geometryValue",
           {{"type", "feature"},
            {"geometry", {{"type", "Point"}, {"coordinates", coordinates}}},
            {"properties", properties}}},
          {"pollingIntervalSecs", static_cast<long long>(std::trunc(trackingDelay_))}};
}

void LocationProcessor::sendTrackingUpdateWithEventId(const std::optional<std::string>& eventId,
                                                      const std::optional<std::string>& eventType, bool skipWaitPeriod,
                                                      bool logout) {
  refreshDebugInformation();
  if (askingForPermission_) {
    LogWrapper::logInfo("Waiting on user to grant permission. Skipping update.");
    return;
  }
  if (eventId && !admitEvent(*eventId, eventType)) return;
  // Working on a copy keeps the loop below steady if an answer removes an ended event from the
  // preferences meanwhile.
  const auto events = preferences_.trackingEventIds();
  if (events.empty()) {
    LogWrapper::logInfo("Tracking is active but no events to report.");
    shutdownTrackingServices();
    return;
  }
  if (!locateForTracking()) return;
  const auto now = env_.clock->now();
  // The wait period holds back only a named event the server already knows; a new event, or a pass
  // over the whole list, goes out at once. With a delay of 30 and the last send 12 seconds ago, 30
  // > 12 skips the pass; after exactly 30 seconds it is sent.
  const bool gapApplies = eventId && !skipWaitPeriod && sentTrackingUpdateAt_ && knownEvents_.count(*eventId) > 0;
  if (gapApplies && trackingDelay_ > time::secondsBetween(*sentTrackingUpdateAt_, now)) {
    LogWrapper::logInfo("Skipping compound tracking update: " + listText(events));
    return;
  }
  // Stamped before posting, so the wait counts from submission, not from the answer. A failed
  // request does not clear it.
  sentTrackingUpdateAt_ = now;
  refreshDebugInformation();
  for (const auto& event : events) postTrackingUpdate(event, logout);
  anotherTrackingUpdateNeeded_.set(false);
}

// Stores the event first, so that it is listed whatever happens next. True lets the caller go on
// and post; false ends the caller's pass because another step has been started instead.
bool LocationProcessor::admitEvent(const std::string& eventId, const std::optional<std::string>& eventType) {
  preferences_.addTrackingEventId(eventId);
  if (eventType) currEventType_ = eventType;
  if (isPresenceActive_) {
    if (trackingActive_.get()) {
      LogWrapper::logInfo("Presence and tracking are active.");
      return true;
    }
    LogWrapper::logInfo("Presence is active, but tracking is not. Activating tracking for " + eventId + ".");
    startForegroundTracking();
    return false;
  }
  if (hasDeniedPermission_) {
    LogWrapper::logInfo("Presence not active. User has denied permission.");
    // The pass goes on although there is no presence, so that the server is told of the denial.
    return true;
  }
  LogWrapper::logInfo("Presence not active. Attempting to start monitoring for " + eventId);
  // This nested pass names no event, so it does not enter admitEvent again and the recursion stops
  // after one level. The event stored above is reported through the list.
  if (!enableLocationIfPossible()) sendTrackingUpdateWithEventId(std::nullopt, std::nullopt, false, false);
  return false;
}

// Prefers the location already held, then asks the manager. False means there is nothing worth
// reporting; without presence a missing location is no obstacle, since the denial is sent with
// zero coordinates.
bool LocationProcessor::locateForTracking() {
  if (lastUpdatedLocation_) return true;
  auto manager = createLocationManagerIfNeeded();
  auto location = manager ? manager->location() : std::nullopt;
  if (location) {
    lastUpdatedLocation_ = location;
    return true;
  }
  if (isPresenceActive_) {
    LogWrapper::logInfo("No location information available. Skipping update.");
    return false;
  }
  LogWrapper::logInfo("No location information available, proceeding to report denial.");
  currEventType_.reset();
  return true;
}

void LocationProcessor::postTrackingUpdate(const std::string& eventId, bool logout) {
  LogWrapper::logInfo("Updating tracking event " + eventId);
  const auto address = servers_.tracking->activitiesAddress(eventId);
  // Returning here gives up this event alone; the caller's loop continues with the rest.
  if (address.kind == TrackingServer::Address::Kind::NamesNoResource) {
    LogWrapper::logError("Unable to update tracking event: its id names no resource on the server");
    return;
  }
  if (address.kind != TrackingServer::Address::Kind::Usable) return;
  const auto& url = address.url;
  auto body = json::compactText(
      buildTrackingUpdateWithEventId(eventId, logout ? std::optional<std::string>(kLoggedOut) : std::nullopt));
  if (!body) {
    LogWrapper::logError("Failed to serialize tracking event activity.");
    // Clearing the send time keeps this failed attempt from holding back the next update under the
    // wait period.
    sentTrackingUpdateAt_.reset();
    currEventType_.reset();
    return;
  }
  // The weak pointer lets the processor be destroyed while a request is pending; its answer is
  // then dropped. The user id is captured at sending time, so an answer is also dropped if a
  // different user has signed in since.
  std::weak_ptr<LocationProcessor> weak = weak_from_this();
  servers_.tracking->postActivity(
      url, std::move(*body),
      [weak, eventId, url, sentFor = preferences_.userId()](const std::optional<std::string>& data,
                                                            const std::optional<platform::HttpResponse>& response,
                                                            const std::optional<Error>& error) {
        auto self = weak.lock();
        if (!self) return;
        if (self->preferences_.userId() != sentFor) {
          // The user signed out meanwhile: the event's end or state is no
          // longer this device's business.
          LogWrapper::logInfo("Ignoring the answer for tracking event (" + eventId + ") sent before sign-out.");
          self->trackingStarting_.set(false);
          return;
        }
        self->handleTrackingAnswer(eventId, url, data, response, error);
      });
}

void LocationProcessor::sendTrackingUpdateWithEventId(const std::optional<std::string>& eventId,
                                                      const std::optional<std::string>& eventType) {
  sendTrackingUpdateWithEventId(eventId, eventType, false, false);
}

void LocationProcessor::sendAllTrackingUpdates() {
  sendTrackingUpdateWithEventId(std::nullopt, std::nullopt, false, false);
}

void LocationProcessor::sendAllTrackingUpdatesWithLogout(bool logout) {
  sendTrackingUpdateWithEventId(std::nullopt, std::nullopt, logout, logout);
}

}  // namespace klaxo
