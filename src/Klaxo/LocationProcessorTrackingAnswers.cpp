/*
 * Applies the server's answer for one posted event to the shared tracking state.
 * handleTrackingAnswer sorts the outcome by status and error, then hands an ended event to
 * trackingEventEnded and a 200 or 201 to trackingUpdateAccepted. Acceptance puts the id into
 * knownEvents_, and that membership later decides whether the end of the event is announced to
 * listeners or shown to the user as an alert.
 */
#include "Klaxo/LocationEventEmitter.h"
#include "Klaxo/LocationProcessor.h"
#include "base/JsonNesting.h"
#include "base/JsonReaders.h"
#include "base/LogWrapper.h"
#include "platform/Env.h"
#include "preferences/AppPreferences.h"

// What the server's answer to one tracking update does to that event.
namespace klaxo {
namespace {

constexpr const char* kConfirmationRequest = "confirmation-request";

// Optional("text"), or nil for none.
std::string optionalDescription(const std::optional<std::string>& text) {
  return text ? "Optional(\"" + *text + "\")" : "nil";
}

// The response as the platform describes it: its URL, status and headers.
std::string describeResponse(const platform::HttpResponse& response, const std::string& url) {
  std::string headers;
  for (const auto& [name, value] : response.headers) {
    if (!headers.empty()) headers += "; ";
    headers.append(name).append(": ").append(value);
  }
  return "<HTTPURLResponse> { URL: " + url + " } { Status Code: " + std::to_string(response.status) + ", Headers { " +
         headers + " } }";
}

}  // namespace

void LocationProcessor::handleTrackingAnswer(const std::string& eventId, const std::string& url,
                                             const std::optional<std::string>& data,
                                             const std::optional<platform::HttpResponse>& response,
                                             const std::optional<Error>& error) {
  // 0 stands for no response and matches none of the statuses tested below.
  const int status = response ? response->status : 0;
  // Tested before the error, because a 404 or 400 may arrive with an error set as well; it must
  // still end the event rather than count as a failed post that leaves the event listed.
  if (status == 404 || status == 400) return trackingEventEnded(eventId, status);
  if (error) {
    LogWrapper::logError("Unable to post tracking event (" + eventId + ") activity: " + error->description + ".");
    currEventType_.reset();
    trackingStarting_.set(false);
    anotherTrackingUpdateNeeded_.set(false);
    return;
  }
  // Neither an error nor a response: the state is left as it was.
  if (!response) return;
  if (status == 200 || status == 201) return trackingUpdateAccepted(eventId, data);
  LogWrapper::logError("Unable to post tracking event (" + eventId + ") activity: " + describeResponse(*response, url) +
                       ".");
  currEventType_.reset();
}

void LocationProcessor::trackingEventEnded(const std::string& eventId, int status) {
  // Read before the erase below, which would make every event look unknown.
  const bool wasKnown = knownEvents_.count(eventId) > 0;
  preferences_.removeTrackingEventId(eventId);
  knownEvents_.erase(eventId);
  deniedEvents_.erase(eventId);
  LogWrapper::logInfo("Tracking event (" + eventId + ") " + (status == 400 ? "terminated/invalid" : "missing") + ".");
  // An event the server had accepted is reported as complete. One that ended before any acceptance
  // brings up the alert, but only if it came from a confirmation request; otherwise it goes
  // quietly. currEventType_ must therefore be cleared after this test.
  if (wasKnown) {
    preferences_.setPanicButtonData(std::string());
    LocationEventEmitter::sharedInstance()->dispatch("onTrackingEventComplete", nlohmann::json(eventId));
  } else if (currEventType_ == kConfirmationRequest) {
    warnUserTheEventHasEnded();
  }
  currEventType_.reset();
  trackingStarting_.set(false);
}

void LocationProcessor::trackingUpdateAccepted(const std::string& eventId, const std::optional<std::string>& data) {
  if (!data || data->empty()) {
    LogWrapper::logError("Unable to post tracking event because there is no response data!.");
    currEventType_.reset();
    return;
  }
  const auto answer = parseBoundedJson(*data);
  // Valid JSON that is no object, such as [] or "ok", is refused like unreadable text. The event
  // is not marked as known, so its next update says "started" again.
  if (answer.is_discarded() || !answer.is_object()) {
    LogWrapper::logError("Unable to post tracking event because we can't deserialize the response!.");
    currEventType_.reset();
    return;
  }
  const auto state = json::text(answer, "state");
  const auto answeredId = json::text(answer, "trackingEventId");
  // Keyed by the id that was posted; the id in the answer is only logged. The event becomes known
  // even if the state is "permission-denied".
  knownEvents_.insert(eventId);
  if (state == "permission-denied") {
    deniedEvents_.insert(eventId);
    shutdownTrackingServices();
  }
  LogWrapper::logVerbose("Successfully submitted event " + optionalDescription(answeredId) +
                         " state: " + optionalDescription(state));
}

void LocationProcessor::warnUserTheEventHasEnded() {
  const auto& bundle = *env_.bundle;
  platform::Alert alert{.title = bundle.localizedString("locationProcessor.location.event.ended.title"),
                        .message = bundle.localizedString("locationProcessor.location.event.ended.message"),
                        .actions = {{.title = bundle.localizedString("global.ok"), .handler = [] {
                                       LogWrapper::logInfo("User dismissed tracking completed warning.");
                                     }}}};
  showAlert(std::move(alert));
}

}  // namespace klaxo
