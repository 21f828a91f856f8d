/*
 * Exports the script methods that report the device's location for a tracking event, start active
 * tracking, and read or clear the event ids and panic data kept in the preferences. Work on an
 * event goes through a KLX member, which checks the id inside guarded and then calls the shared
 * engine. The methods that only touch preferences answer straight from their lambdas. Starting a
 * tracking event stores its panic data, which getPanicEventData later reads and two of the
 * clearing methods reset.
 */
#include "Klaxo/LocationProcessor.h"
#include "base/JsonReaders.h"
#include "modules/BridgeFailure.h"
#include "modules/KLX.h"
#include "pembra/SharedEngine.h"
#include "preferences/AppPreferences.h"

// Event tracking and the panic data the script keeps with it.
namespace klaxo {
namespace {

constexpr const char* kTrackingUpdateCode = "TRACKING_UPDATE_FAILED";
constexpr const char* kTrackingUpdateMessage = "Tracking update failed";
constexpr const char* kTrackingStartCode = "TRACKING_INITIATION_FAILED";
constexpr const char* kTrackingStartMessage = "Tracking Initiation failed";
constexpr long long kTrackingErrorCode = 123572;

// A checked text argument; null stands for the empty text.
std::string textOrEmpty(const nlohmann::json& value) { return json::text(value).value_or(""); }

// An event id becomes a path segment of the server's URL; "." and ".." would
// name another resource.
void checkEventId(const std::string& id) {
  // Only these two exact texts are refused: "a..b" passes, and so does the empty id, which
  // getDeviceLocation relies on.
  if (id == "." || id == "..") {
    throw BridgeFailure("NSInvalidArgumentException", "The tracking event id names no tracking event.");
  }
}

// Keeps a missing value apart from an empty one: nullopt reaches the script as null, an empty
// string as "".
nlohmann::json textOrNull(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

void KLX::exportTrackingMethods() {
  using platform::ArgumentKind;
  const platform::Argument eventId{"eventId", ArgumentKind::TextOrNull, "The tracking event id"};
  const platform::Argument eventType{"eventType", ArgumentKind::TextOrNull, "The event type"};
  exportMethod("sendTrackingUpdate",
               {.arguments = {eventId, eventType},
                .queue = platform::MethodQueue::Main,
                .refuse = refusal(kTrackingUpdateCode, kTrackingUpdateMessage, kTrackingErrorCode)},
               [this](const nlohmann::json& a, const platform::Resolve& resolve, const platform::Reject& reject) {
                 // A null id or type is flattened to the empty text here, so sendTrackingUpdate
                 // cannot tell null from "".
                 sendTrackingUpdate(textOrEmpty(a[0]), textOrEmpty(a[1]), resolve, reject);
               });
  exportMethod("getDeviceLocation", {.queue = platform::MethodQueue::Main},
               [this](const nlohmann::json&, const platform::Resolve& resolve, const platform::Reject& reject) {
                 // A plain location request is a tracking update without an event. It shares that
                 // method's guard, so a failure there carries the tracking update code and
                 // message.
                 sendTrackingUpdate("", "", resolve, reject);
               });
  exportMethod("attemptToStartActiveTracking",
               {.arguments = {eventId, eventType, {"data", ArgumentKind::TextOrNull, "The panic data"}},
                .queue = platform::MethodQueue::Main,
                .refuse = refusal(kTrackingStartCode, kTrackingStartMessage, kTrackingErrorCode)},
               [this](const nlohmann::json& a, const platform::Resolve& resolve, const platform::Reject& reject) {
                 // The type and the panic data stay optional, unlike the id: null is passed on as
                 // "no value" and not as an empty text.
                 attemptToStartActiveTracking(textOrEmpty(a[0]), json::text(a[1]), json::text(a[2]), resolve, reject);
               });
  exportMethod("getCurrentTrackingEvents", {},
               [](const nlohmann::json&, const platform::Resolve& resolve, const platform::Reject&) {
                 resolve(preferences().trackingEventIds());
               });
  exportMethod("clearTrackingData", {},
               [](const nlohmann::json&, const platform::Resolve& resolve, const platform::Reject&) {
                 // Drops the event ids and the panic data together, so no panic data stays behind
                 // for events that are no longer listed.
                 preferences().setTrackingEventIds(std::nullopt);
                 preferences().setPanicButtonData(std::nullopt);
                 resolve(true);
               });
  exportMethod("getPanicEventData", {},
               [](const nlohmann::json&, const platform::Resolve& resolve, const platform::Reject&) {
                 resolve(textOrNull(preferences().panicButtonData()));
               });
  exportMethod("clearPanicEventData", {},
               [](const nlohmann::json&, const platform::Resolve& resolve, const platform::Reject&) {
                 // Stores an empty text where clearTrackingData stores nullopt; the two are
                 // different values for the setter.
                 preferences().setPanicButtonData(std::string());
                 resolve(true);
               });
}

void KLX::sendTrackingUpdate(const std::string& eventId, const std::string& eventType, const platform::Resolve& resolve,
                             const platform::Reject& reject) {
  guarded(reject, kTrackingUpdateCode, kTrackingUpdateMessage, kTrackingErrorCode, [&] {
    checkEventId(eventId);
    // The engine receives resolve and reject and settles the promise itself, so nothing is
    // resolved here.
    SharedEngine::get()->reportCurrentLocationWithEventId(eventId, eventType, resolve, reject);
  });
}

void KLX::attemptToStartActiveTracking(const std::string& eventId, const std::optional<std::string>& eventType,
                                       const std::optional<std::string>& panicData, const platform::Resolve& resolve,
                                       const platform::Reject& reject) {
  guarded(reject, kTrackingStartCode, kTrackingStartMessage, kTrackingErrorCode, [&] {
    checkEventId(eventId);
    // Active tracking needs a real event, so the empty text that a null id turned into is refused
    // here, although checkEventId lets it through.
    if (eventId.empty()) throw BridgeFailure("NSInvalidArgumentException", "The tracking event id is empty.");
    // The engine is called before the panic data is stored. If it throws, the stored panic data
    // stays unchanged and the script gets a rejection. Otherwise the new value replaces the old
    // one, even when it is nullopt.
    SharedEngine::get()->sendTrackingUpdateWithEventId(eventId, eventType);
    preferences().setPanicButtonData(panicData);
    resolve(true);
  });
}

}  // namespace klaxo
