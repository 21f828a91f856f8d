// POST /v1/tracking-events/{id}/activities: a device reports how it takes
// part in a tracking event. The id is read from the path as sent, one
// segment, so an escaped "/" stays inside it.
#include <algorithm>
#include <cmath>
#include <set>

#include "HttpHelpers.h"
#include "Routes.h"

namespace klaxo::devserver {
namespace {

using httplib::Request;
using httplib::Response;
using nlohmann::json;

// An update document is a few hundred bytes and nests 4 deep.
constexpr std::size_t kMaxBodyBytes = 16 * 1024;
constexpr std::size_t kMaxNesting = 8;
constexpr std::size_t kMaxIdBytes = 256;
// A document with many faults gets this many reasons, not one per member.
constexpr std::size_t kMaxReasons = 20;
// A device tells how often it reports; more than a day is no tracking.
constexpr std::int64_t kMaxPollingSeconds = 86400;

const std::set<std::string> kStates = {"started", "updated", "logged-out", "permission-denied"};

// The reasons a document is refused, bounded.
class Reasons {
 public:
  void add(const std::string& field, const std::string& type) {
    if (list_.size() < kMaxReasons) list_.push_back({{"field", field}, {"type", type}});
  }
  bool empty() const { return list_.empty(); }
  const json& list() const { return list_; }

 private:
  json list_ = json::array();
};

bool isShortText(const json& value) {
  return value.is_string() && value.get_ref<const std::string&>().size() <= kMaxIdBytes;
}

bool isTextOrNull(const json& value) { return value.is_null() || isShortText(value); }

bool isFiniteNumber(const json& value) { return value.is_number() && std::isfinite(value.get<double>()); }

// Every member of object must be one of names; the ones named required must
// be there. Reports under prefix ("geometryValue.").
void checkMembers(const json& object, const std::vector<std::string>& names, const std::vector<std::string>& required,
                  const std::string& prefix, Reasons& reasons) {
  for (const auto& [key, value] : object.items()) {
    if (std::find(names.begin(), names.end(), key) == names.end()) reasons.add(prefix + key, "unknown-member");
  }
  for (const auto& name : required) {
    if (!object.contains(name)) reasons.add(prefix + name, "required");
  }
}

// A present member that fails a test adds a reason of that type.
template <typename Test>
void checkMember(const json& object, const std::string& name, const std::string& field, const std::string& type,
                 Test test, Reasons& reasons) {
  auto it = object.find(name);
  if (it != object.end() && !test(*it)) reasons.add(field, type);
}

void checkGeometry(const json& geometry, Reasons& reasons) {
  const std::string prefix = "geometryValue.geometry.";
  checkMembers(geometry, {"type", "coordinates"}, {"type", "coordinates"}, prefix, reasons);
  checkMember(
      geometry, "type", prefix + "type", "invalid-value", [](const json& v) { return v == "Point"; }, reasons);
  checkMember(
      geometry, "coordinates", prefix + "coordinates", "invalid-value",
      [](const json& v) {
        return v.is_array() && v.size() == 2 && isFiniteNumber(v[0]) && isFiniteNumber(v[1]) &&
               std::abs(v[0].get<double>()) <= 180 && std::abs(v[1].get<double>()) <= 90;
      },
      reasons);
}

void checkProperties(const json& properties, Reasons& reasons) {
  const std::string prefix = "geometryValue.properties.";
  checkMembers(properties, {"accuracyInM", "bearing", "speedInMetersPerSec"}, {"accuracyInM"}, prefix, reasons);
  for (const auto& [key, value] : properties.items()) {
    if (!isFiniteNumber(value)) reasons.add(prefix + key, "invalid-type");
  }
}

void checkFeature(const json& feature, Reasons& reasons) {
  const std::string prefix = "geometryValue.";
  checkMembers(feature, {"type", "geometry", "properties"}, {"type", "geometry", "properties"}, prefix, reasons);
  checkMember(
      feature, "type", prefix + "type", "invalid-value", [](const json& v) { return v == "feature"; }, reasons);
  auto geometry = feature.find("geometry");
  if (geometry != feature.end()) {
    if (!geometry->is_object()) return reasons.add(prefix + "geometry", "invalid-type");
    checkGeometry(*geometry, reasons);
  }
  auto properties = feature.find("properties");
  if (properties != feature.end()) {
    if (!properties->is_object()) return reasons.add(prefix + "properties", "invalid-type");
    checkProperties(*properties, reasons);
  }
}

// The update document: exactly its seven members, each of its type; the
// event it names must be the one in the path.
void checkDocument(const json& document, const std::string& eventId, Reasons& reasons) {
  checkMembers(
      document,
      {"trackingEventId", "userId", "deviceId", "state", "geometryType", "geometryValue", "pollingIntervalSecs"},
      {"trackingEventId", "userId", "deviceId", "state", "geometryType", "geometryValue", "pollingIntervalSecs"}, "",
      reasons);
  checkMember(
      document, "trackingEventId", "trackingEventId", "invalid-value", [&](const json& v) { return v == eventId; },
      reasons);
  checkMember(document, "userId", "userId", "invalid-type", isTextOrNull, reasons);
  checkMember(document, "deviceId", "deviceId", "invalid-type", isTextOrNull, reasons);
  checkMember(
      document, "state", "state", "invalid-value",
      [](const json& v) { return v.is_string() && kStates.contains(v.get<std::string>()); }, reasons);
  checkMember(
      document, "geometryType", "geometryType", "invalid-value", [](const json& v) { return v == "point"; }, reasons);
  checkMember(
      document, "pollingIntervalSecs", "pollingIntervalSecs", "invalid-type",
      [](const json& v) { return v.is_number_integer(); }, reasons);
  checkMember(
      document, "pollingIntervalSecs", "pollingIntervalSecs", "invalid-value",
      [](const json& v) {
        return !v.is_number_integer() || (v.get<std::int64_t>() >= 1 && v.get<std::int64_t>() <= kMaxPollingSeconds);
      },
      reasons);
  auto feature = document.find("geometryValue");
  if (feature == document.end()) return;
  if (!feature->is_object()) return reasons.add("geometryValue", "invalid-type");
  checkFeature(*feature, reasons);
}

void sendStatus(Response& response, int status, const std::string& error) {
  sendJson(response, status, {{"status", status}, {"error", error}});
}

// The event id of "/v1/tracking-events/{id}/activities" as sent; none for
// any other shape.
std::optional<std::string> eventIdOf(const Request& request) {
  const std::string path = request.target.substr(0, request.target.find('?'));
  constexpr std::string_view prefix = "/v1/tracking-events/";
  constexpr std::string_view suffix = "/activities";
  if (!path.starts_with(prefix) || !path.ends_with(suffix) || path.size() <= prefix.size() + suffix.size()) {
    return std::nullopt;
  }
  const auto segment = std::string_view(path).substr(prefix.size(), path.size() - prefix.size() - suffix.size());
  if (segment.find('/') != std::string_view::npos) return std::nullopt;
  auto id = percentDecode(segment, false);
  if (id.empty() || id.size() > kMaxIdBytes) return std::nullopt;
  return id;
}

// The document when it is well-formed; otherwise answers 400 (or 413).
std::optional<json> readDocument(const Request& request, Response& response, const std::string& eventId) {
  if (request.body.size() > kMaxBodyBytes) {
    sendStatus(response, 413, "payload_too_large");
    return std::nullopt;
  }
  auto document = parseBoundedJson(request.body, kMaxNesting);
  Reasons reasons;
  if (!document || !document->is_object()) {
    reasons.add("body", "invalid-json");
  } else {
    checkDocument(*document, eventId, reasons);
  }
  if (reasons.empty()) return document;
  sendJson(response, 400, {{"status", 400}, {"error", "invalid_body"}, {"reason", reasons.list()}});
  return std::nullopt;
}

// A device is told apart by its user and the id it sends (none is one too).
std::string deviceKey(const std::string& userId, const json& document) {
  const auto& deviceId = document["deviceId"];
  return userId + "/" + (deviceId.is_string() ? deviceId.get<std::string>() : std::string());
}

void postActivity(const Request& request, Response& response, ServerContext& context) {
  const auto eventId = eventIdOf(request);
  if (!eventId) return sendStatus(response, 404, "not_found");
  const auto user = requireUser(request, response, context.auth);
  if (!user) return;
  const auto document = readDocument(request, response, *eventId);
  if (!document) return;
  // The token names the user; a document may leave it out (null) but not
  // speak for someone else.
  const auto& userId = (*document)["userId"];
  if (userId.is_string() && userId != *user) return sendStatus(response, 403, "forbidden");
  const auto answer = context.tracking.post(*eventId, *user, deviceKey(*user, *document), *document);
  if (!answer) return sendStatus(response, 404, "not_found");
  sendJson(response, answer->status, answer->body);
}

}  // namespace

void addTrackingRoutes(Router& router, ServerContext& context) {
  router.post("/v1/tracking-events/.+/activities",
              [&context](const Request& request, Response& response) { postActivity(request, response, context); });
}

}  // namespace klaxo::devserver
