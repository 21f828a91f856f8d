/*
 * Sends tracking updates for the script and keeps the panic data and event ids that go with them.
 * The two sending methods check their arguments on the main queue and then call the shared engine.
 * A plain update lets the engine settle the call, while the start of active tracking resolves as
 * soon as the engine has been called and the panic data stored. The small getters and clearers
 * work directly on the preferences.
 */
#include "Klaxo/LocationProcessor.h"
#include "pembra/BridgeFailure.h"
#include "pembra/KLX.h"
#include "pembra/SharedEngine.h"
#include "preferences/AppPreferences.h"

// Event tracking and the panic data the script keeps with it.
namespace klaxo {
namespace {

const char* kTrackingUpdateCode = "TRACKING_UPDATE_FAILED";
const char* kTrackingUpdateMessage = "Tracking update failed";
const char* kTrackingStartCode = "TRACKING_INITIATION_FAILED";
const char* kTrackingStartMessage = "Tracking Initiation failed";
constexpr long long kTrackingErrorCode = 123572;

// A text argument; null stands for the empty text.
std::string textArgument(const nlohmann::json& value, const char* what) {
  // Callers that must tell null from an empty text test for null before calling this.
  if (value.is_null()) return {};
  if (!value.is_string()) throw BridgeFailure("NSInvalidArgumentException", std::string(what) + " is not a text.");
  return value.get<std::string>();
}

// An event id becomes a path segment of the server's URL; "." and ".." would
// name another resource.
std::string eventIdArgument(const nlohmann::json& value) {
  auto id = textArgument(value, "The tracking event id");
  // Only the whole id is compared, so dots within a longer id such as "a..b" are accepted. An
  // empty id passes too, because getDeviceLocation sends one.
  if (id == "." || id == "..") {
    throw BridgeFailure("NSInvalidArgumentException", "The tracking event id names no tracking event.");
  }
  return id;
}

nlohmann::json textOrNull(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

void KLX::exportTrackingMethods() {
  exportMethod("sendTrackingUpdate", 2,
               [this](const nlohmann::json& a, const platform::Resolve& resolve, const platform::Reject& reject) {
                 sendTrackingUpdate(a[0], a[1], resolve, reject);
               });
  // A location request is a tracking update with an empty event id and type, so it shares the
  // checks and the error code of sendTrackingUpdate.
  exportMethod("getDeviceLocation", 0,
               [this](const nlohmann::json&, const platform::Resolve& resolve, const platform::Reject& reject) {
                 sendTrackingUpdate("", "", resolve, reject);
               });
  exportMethod("attemptToStartActiveTracking", 3,
               [this](const nlohmann::json& a, const platform::Resolve& resolve, const platform::Reject& reject) {
                 attemptToStartActiveTracking(a[0], a[1], a[2], resolve, reject);
               });
  // This handler and the three after it run on the calling thread, without a post to the main
  // queue or a guard.
  exportMethod("getCurrentTrackingEvents", 0,
               [](const nlohmann::json&, const platform::Resolve& resolve, const platform::Reject&) {
                 resolve(preferences().trackingEventIds());
               });
  exportMethod("clearTrackingData", 0,
               [](const nlohmann::json&, const platform::Resolve& resolve, const platform::Reject&) {
                 preferences().setTrackingEventIds(std::nullopt);
                 preferences().setPanicButtonData(std::nullopt);
                 resolve(true);
               });
  exportMethod("getPanicEventData", 0,
               [](const nlohmann::json&, const platform::Resolve& resolve, const platform::Reject&) {
                 resolve(textOrNull(preferences().panicButtonData()));
               });
  exportMethod("clearPanicEventData", 0,
               [](const nlohmann::json&, const platform::Resolve& resolve, const platform::Reject&) {
                 // Stores an empty text where clearTrackingData stores none. textOrNull turns only
                 // none into null, so the two are different values to it.
                 preferences().setPanicButtonData(std::string());
                 resolve(true);
               });
}

void KLX::sendTrackingUpdate(const nlohmann::json& eventId, const nlohmann::json& eventType,
                             const platform::Resolve& resolve, const platform::Reject& reject) {
  mainQueue().post([eventId, eventType, resolve, reject] {
    guarded(reject, kTrackingUpdateCode, kTrackingUpdateMessage, kTrackingErrorCode, [&] {
      auto id = eventIdArgument(eventId);
      auto type = textArgument(eventType, "The event type");
      // The engine receives resolve and reject and settles the call. The guard covers the argument
      // checks and anything thrown by this call itself.
      SharedEngine::get()->reportCurrentLocationWithEventId(id, type, resolve, reject);
    });
  });
}

void KLX::attemptToStartActiveTracking(const nlohmann::json& eventId, const nlohmann::json& eventType,
                                       const nlohmann::json& data, const platform::Resolve& resolve,
                                       const platform::Reject& reject) {
  mainQueue().post([eventId, eventType, data, resolve, reject] {
    guarded(reject, kTrackingStartCode, kTrackingStartMessage, kTrackingErrorCode, [&] {
      auto id = eventIdArgument(eventId);
      // eventIdArgument lets null and "" through as an empty id, so active tracking has to refuse
      // it here.
      if (id.empty()) throw BridgeFailure("NSInvalidArgumentException", "The tracking event id is empty.");
      // Null stays none here instead of becoming empty as in sendTrackingUpdate, so the engine can
      // tell a missing type from an empty one.
      auto type = eventType.is_null() ? std::nullopt : std::optional(textArgument(eventType, "The event type"));
      auto panicData = data.is_null() ? std::nullopt : std::optional(textArgument(data, "The panic data"));
      // All arguments have been read by now, so a bad one rejects before an update is sent or the
      // panic data changes. The engine gets no callback, so the true below says nothing about
      // delivery.
      SharedEngine::get()->sendTrackingUpdateWithEventId(id, type);
      // Null data replaces earlier panic data with none; it does not leave the old value in place.
      preferences().setPanicButtonData(panicData);
      resolve(true);
    });
  });
}

}  // namespace klaxo
