#include "Klaxo/LocationProcessor.h"
#include "platform/Env.h"

// The script's current-location reports: presence first, then a tracking
// report for the named event or the device's position.
namespace klaxo {
namespace {

constexpr const char* kNoLocationCode = "LOCATION_UNAVAILABLE";
constexpr const char* kNoLocationMessage = "No location is known yet; try again once the device has a fix.";
constexpr const char* kNoEngineCode = "LOCATION_ENGINE_GONE";
constexpr const char* kNoEngineMessage = "The location engine stopped before the report was done.";

Error reportErrorObject() { return Error{.domain = "pembra", .code = 123572}; }

}  // namespace

void LocationProcessor::reportCurrentLocationWithEventId(const std::string& eventId, const std::string& eventType,
                                                         const platform::Resolve& resolve,
                                                         const platform::Reject& reject) {
  std::weak_ptr<LocationProcessor> weak = weak_from_this();
  auto& main = env_.scheduler->mainQueue();
  sendPresenceToServer([weak, &main, eventId, eventType, resolve, reject](const std::optional<Error>& error) {
    // The presence update may end on another queue; the engine lives on the main one.
    auto finish = [weak, eventId, eventType, resolve, reject, failed = error.has_value()] {
      auto self = weak.lock();
      if (!self) return reject(kNoEngineCode, kNoEngineMessage, reportErrorObject());
      self->finishLocationReport(eventId, eventType, failed, resolve, reject);
    };
    if (main.isCurrent()) {
      finish();
    } else {
      main.post(std::move(finish));
    }
  });
}

void LocationProcessor::finishLocationReport(const std::string& eventId, const std::string& eventType,
                                             bool presenceFailed, const platform::Resolve& resolve,
                                             const platform::Reject& reject) {
  if (!eventId.empty()) {
    if (presenceFailed) return resolve(false);
    sendTrackingUpdateWithEventId(eventId, eventType, false, false);
    return resolve(true);
  }
  auto manager = createLocationManagerIfNeeded();
  auto location = manager ? manager->location() : std::nullopt;
  // A script must never wait forever: without a fix the report is refused.
  if (!location) return reject(kNoLocationCode, kNoLocationMessage, reportErrorObject());
  resolve(nlohmann::json{{"lat", location->latitude}, {"lng", location->longitude}});
}

}  // namespace klaxo
