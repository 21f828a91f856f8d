// Admin requests for tracking events: create them, end them (404 or 400),
// choose how they answer, and read the activities they received.
#include "HttpHelpers.h"
#include "Routes.h"

namespace klaxo::devserver {
namespace {

using httplib::Request;
using httplib::Response;
using nlohmann::json;

constexpr std::size_t kMaxNesting = 8;
// Keep this equal to kMaxIdBytes in TrackingRoutes.cpp: a longer id could be created here, but
// posting an activity to it would answer 404.
constexpr std::size_t kMaxIdBytes = 256;

// A body that parseBoundedJson turns down and one that is JSON but no object, such as [1], both
// come back as none, so callers answer both with one 400.
std::optional<json> objectBody(const Request& request) {
  auto document = parseBoundedJson(request.body, kMaxNesting);
  if (!document || !document->is_object()) return std::nullopt;
  return document;
}

// The limit counts bytes, not characters: 128 letters of two UTF-8 bytes each fill it.
bool isEventId(const std::optional<std::string>& id) { return id && !id->empty() && id->size() <= kMaxIdBytes; }

// "mode" when given; error set when it is not a known mode.
std::optional<TrackingMode> modeOf(const json& document, std::string& error) {
  // Leaving "mode" out is not an error and means acknowledge. A caller that needs it given must
  // check for that first, as setEventMode does.
  if (!document.contains("mode")) return TrackingMode::Acknowledge;
  const auto text = stringField(document, "mode");
  auto mode = text ? TrackingStore::parseMode(*text) : std::nullopt;
  if (!mode) error = "\"mode\" is \"acknowledge\" or \"permission-denied\"";
  return mode;
}

void createEvent(const Request& request, Response& response, TrackingStore& tracking) {
  const auto document = objectBody(request);
  if (!document) return sendError(response, 400, "a JSON object {\"id\"?, \"mode\"?} is required");
  const auto id = stringField(*document, "id");
  // An id that is present but unusable must stop here; passed on as none, it would make the store
  // invent an id.
  if (document->contains("id") && !isEventId(id)) {
    return sendError(response, 400, "\"id\" is a text of 1 to 256 bytes");
  }
  std::string error;
  const auto mode = modeOf(*document, error);
  if (!mode) return sendError(response, 400, error);
  const auto event = tracking.create(id, *mode);
  // The store gives none both for a duplicate id and when it is full, so one message names both
  // causes.
  if (!event) return sendError(response, 409, "the id is taken, or there are 100000 events");
  sendJson(response, 200, *event);
}

void endEvent(const Request& request, Response& response, TrackingStore& tracking) {
  const auto document = objectBody(request);
  const auto id = document ? stringField(*document, "id") : std::nullopt;
  // Without a document the id is none, so this return also guards the uses of document below.
  if (!isEventId(id)) return sendError(response, 400, "{\"id\", \"status\"?: 404 or 400} is required");
  const auto status = document->contains("status") ? numberField(*document, "status") : std::optional<double>(404);
  // The comparison is made on the double, before the cast to int: 404.5 is refused rather than cut
  // to 404.
  if (!status || (*status != 404 && *status != 400)) return sendError(response, 400, "\"status\" is 404 or 400");
  const auto event = tracking.end(*id, static_cast<int>(*status));
  if (!event) return sendError(response, 404, "unknown_event");
  sendJson(response, 200, *event);
}

void setEventMode(const Request& request, Response& response, TrackingStore& tracking) {
  const auto document = objectBody(request);
  const auto id = document ? stringField(*document, "id") : std::nullopt;
  // Without the test for "mode", modeOf would fall back to acknowledge and a body with only an id
  // would silently change the event.
  if (!isEventId(id) || !document->contains("mode")) {
    return sendError(response, 400, "{\"id\", \"mode\"} is required");
  }
  std::string error;
  const auto mode = modeOf(*document, error);
  if (!mode) return sendError(response, 400, error);
  const auto event = tracking.setMode(*id, *mode);
  if (!event) return sendError(response, 404, "unknown_event");
  sendJson(response, 200, *event);
}

}  // namespace

void addTrackingAdminRoutes(Router& router, ServerContext& context) {
  // The handlers capture the store itself through this reference, not the local name, so they stay
  // valid after this function returns.
  auto& tracking = context.tracking;
  router.adminGet("/_admin/tracking-events",
                  [&tracking](const Request&, Response& response) { sendJson(response, 200, tracking.events()); });
  router.adminPost("/_admin/tracking-events", [&tracking](const Request& request, Response& response) {
    createEvent(request, response, tracking);
  });
  router.adminPost("/_admin/tracking-events/end",
                   [&tracking](const Request& request, Response& response) { endEvent(request, response, tracking); });
  router.adminPost("/_admin/tracking-events/mode", [&tracking](const Request& request, Response& response) {
    setEventMode(request, response, tracking);
  });
  // Removes the activities along with the events; the count covers the events alone.
  router.adminDelete("/_admin/tracking-events", [&tracking](const Request&, Response& response) {
    sendJson(response, 200, {{"count", tracking.clear()}});
  });
  router.adminGet("/_admin/tracking-activities", [&tracking](const Request& request, Response& response) {
    // An empty eventId still filters, by the empty id. Only leaving the parameter out lists
    // everything.
    const auto eventId =
        request.has_param("eventId") ? std::optional(request.get_param_value("eventId")) : std::nullopt;
    sendJson(response, 200, tracking.activities(eventId));
  });
  router.adminDelete("/_admin/tracking-activities", [&tracking](const Request&, Response& response) {
    tracking.clearActivities();
    sendJson(response, 200, json::object());
  });
}

}  // namespace klaxo::devserver
