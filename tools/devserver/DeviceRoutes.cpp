// The user's devices: a paged list, create, update (with the presence
// report), delete. Ids are read from the path as sent, one segment each, so
// an escaped "/" stays inside its id.
#include "AreaChecksum.h"
#include "HttpHelpers.h"
#include "Routes.h"

namespace klaxo::devserver {
namespace {

using httplib::Request;
using httplib::Response;
using nlohmann::json;

// Devices are small; a body past this is not a device.
constexpr std::size_t kMaxBodyBytes = 1 << 20;
// A presence report needs three levels: the document, its "presence" object and the id list in it.
constexpr std::size_t kMaxNesting = 8;
// Counts the bytes of the UTF-8 text, not its characters.
constexpr std::size_t kMaxFieldBytes = 1024;
// User ids, device ids and cursors.
constexpr std::size_t kMaxIdBytes = 256;
// The most ids one presence report may list; isTextList refuses a longer list as a wrong type.
constexpr std::size_t kMaxAreaIds = 10000;

// The text fields of a device; a create or update needs the required ones.
struct FieldRule {
  // Doubles as the JSON key and as the "field" named in a reason.
  const char* name;
  bool required;
};
// Also the list of what may be stored: checkFields copies only these keys, so an "id" or any other
// key sent by a client is dropped without an error.
constexpr FieldRule kFieldRules[] = {
    {"name", false}, {"type", true}, {"deviceIdentifier", true}, {"os", false}, {"build", false}};

// Collection is "/v1/users/{user}/devices"; Device has the device id as one more segment.
enum class PathShape { Collection, Device };

// deviceTarget sets deviceId for the Device shape and leaves it empty for Collection. updateDevice
// and deleteDevice rely on this when they dereference it unchecked.
struct DeviceTarget {
  std::string userId;
  std::optional<std::string> deviceId;
};

// The presence is kept apart because it is checked by other rules and handed to the store as a
// separate argument. None stands for both an absent and a null presence.
struct DeviceBody {
  json fields = json::object();
  std::optional<json> presence;
};

json reason(const std::string& field, const std::string& type) { return {{"field", field}, {"type", type}}; }

// Takes the whole list, so one answer can name several fields. Scripted failures go out through
// here too and look the same as real ones.
void sendReasons(Response& response, const json& reasons) {
  sendJson(response, 400, {{"status", 400}, {"reason", reasons}});
}

// Input the server cannot take: the device API's error shape, with a code.
void sendBadRequest(Response& response, const std::string& error, const std::string& field, const std::string& type) {
  sendJson(response, 400, {{"status", 400}, {"error", error}, {"reason", json::array({reason(field, type)})}});
}

// For answers that concern no single field, so there is no "reason" list.
void sendStatus(Response& response, int status, const std::string& error) {
  sendJson(response, status, {{"status", status}, {"error", error}});
}

// The decoded segments of the path as sent (before the query).
std::vector<std::string> pathSegments(const std::string& target) {
  const std::string path = target.substr(0, target.find('?'));
  std::vector<std::string> segments;
  // Skips the leading slash, which would otherwise give an empty first segment.
  std::size_t start = 1;
  // The "<=" keeps a trailing slash visible: for "/v1/" the second round starts at 4, the size of
  // the path, and adds an empty segment. "/v1/users/u/devices/" thus has five segments, and its
  // empty device id is refused later.
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    // Decoding comes after splitting, so "a%2Fb" stays one segment, "a/b". The other order would
    // make two of it.
    segments.push_back(percentDecode(std::string_view(path).substr(start, end - start), false));
    start = end + 1;
  }
  return segments;
}

std::optional<DeviceTarget> deviceTarget(const Request& request, PathShape shape) {
  const auto segments = pathSegments(request.target);
  const std::size_t expected = shape == PathShape::Device ? 5 : 4;
  // The count is tested first, which makes the indexes after it valid.
  if (segments.size() != expected || segments[0] != "v1" || segments[1] != "users" || segments[3] != "devices") {
    return std::nullopt;
  }
  // The ids sit at the even positions: 2 is the user and, in the Device shape, 4 is the device.
  // Their size is measured after decoding.
  for (std::size_t i = 2; i < segments.size(); i += 2) {
    if (segments[i].empty() || segments[i].size() > kMaxIdBytes) return std::nullopt;
  }
  DeviceTarget target{segments[2], std::nullopt};
  if (shape == PathShape::Device) target.deviceId = segments[4];
  return target;
}

// The target when the bearer is its user; otherwise answers 404, 401 or 403.
std::optional<DeviceTarget> authorizedTarget(const Request& request, Response& response, const ServerContext& context,
                                             PathShape shape) {
  // The path is judged before the token, so a malformed path gets 404 even without a bearer.
  auto target = deviceTarget(request, shape);
  if (!target) {
    sendStatus(response, 404, "not_found");
    return std::nullopt;
  }
  // requireUser gets the response because it answers a refused token itself; nothing more may be
  // sent here.
  const auto tokenUser = requireUser(request, response, context.auth);
  if (!tokenUser) return std::nullopt;
  if (*tokenUser != target->userId) {
    sendStatus(response, 403, "forbidden");
    return std::nullopt;
  }
  return target;
}

// As authorizedTarget, then a scripted failure answer when one is due.
std::optional<DeviceTarget> admittedChange(const Request& request, Response& response, ServerContext& context,
                                           PathShape shape) {
  auto target = authorizedTarget(request, response, context, shape);
  if (!target) return std::nullopt;
  // Taken only after the request is authorized, so a refused token does not use up a scripted
  // answer. Lists don't either, since they stop at authorizedTarget. The body has not been looked
  // at yet, so even a malformed one gets the scripted reasons.
  if (auto reasons = context.devices.takeScriptedReasons()) {
    sendReasons(response, *reasons);
    return std::nullopt;
  }
  return target;
}

// Goes through every rule instead of stopping at the first problem, and adds at most one reason
// per field. Valid fields are copied even when others fail; readDeviceBody then drops the whole
// body.
void checkFields(const json& document, DeviceBody& body, json& reasons) {
  for (const auto& rule : kFieldRules) {
    auto it = document.find(rule.name);
    // Null counts as absent, so an update cannot clear an optional field by sending null: the key
    // simply doesn't reach the store.
    if (it == document.end() || it->is_null()) {
      if (rule.required) reasons.push_back(reason(rule.name, "required"));
    } else if (!it->is_string()) {
      // Must come before the size tests, because get_ref throws on a value that is no string.
      reasons.push_back(reason(rule.name, "invalid-type"));
    } else if (it->get_ref<const std::string&>().size() > kMaxFieldBytes) {
      reasons.push_back(reason(rule.name, "too-long"));
    } else if (rule.required && it->get_ref<const std::string&>().empty()) {
      // An empty text counts as missing for a required field only: {"type": ""} is refused,
      // {"name": ""} is stored.
      reasons.push_back(reason(rule.name, "required"));
    } else {
      body.fields[rule.name] = *it;
    }
  }
}

// An empty list passes, as the report of a device that is in no area.
bool isTextList(const json& value) {
  if (!value.is_array() || value.size() > kMaxAreaIds) return false;
  return std::all_of(value.begin(), value.end(), [](const json& id) {
    return id.is_string() && id.get_ref<const std::string&>().size() <= kMaxIdBytes;
  });
}

// The shape of a presence report: {"areaOfInterestIds": [text],
// "accuracyInM": integer, "areasOfInterestChecksum": text}. A numeric
// checksum is the report of a device that knows its list is stale; it is
// well-formed and matches no list.
void checkPresenceShape(const json& presence, json& reasons) {
  // Stops here, because the member lookups below make sense only on an object.
  if (!presence.is_object()) return reasons.push_back(reason("presence", "invalid-type"));
  struct Member {
    const char* name;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    bool (*fits)(const json&);
  };
  static constexpr Member members[] = {
      {"areaOfInterestIds", isTextList},
      {"accuracyInM", [](const json& value) { return value.is_number_integer(); }},
      {"areasOfInterestChecksum", [](const json& value) { return value.is_string() || value.is_number(); }},
  };
  // Members outside the table are not reported, and they stay in the presence that is handed to
  // the store.
  for (const auto& member : members) {
    auto it = presence.find(member.name);
    const std::string field = std::string("presence.") + member.name;
    if (it == presence.end()) {
      reasons.push_back(reason(field, "required"));
    } else if (!member.fits(*it)) {
      reasons.push_back(reason(field, "invalid-type"));
    }
  }
}

// A well-formed report against the areas the server serves now.
void checkPresenceAreas(const json& presence, const AreaIndex& areas, json& reasons) {
  // Needs a report that passed checkPresenceShape: the lookups here assume both keys exist, and
  // the ids are read as strings without a test.
  const auto& checksum = presence["areasOfInterestChecksum"];
  // A numeric checksum ends here through the type test, which also keeps get_ref from throwing on
  // it.
  if (!checksum.is_string() || checksum.get_ref<const std::string&>() != areas.checksum) {
    reasons.push_back(reason("areasOfInterestChecksum", "invalid-areas-of-interest-checksum"));
  }
  const auto& ids = presence["areaOfInterestIds"];
  const bool allKnown =
      std::all_of(ids.begin(), ids.end(), [&](const json& id) { return areas.ids.contains(id.get<std::string>()); });
  // One reason covers the list, however many of its ids are unknown.
  if (!allKnown) reasons.push_back(reason("areaOfInterestIds", "presence-invalid-uuid"));
}

// The fields and presence of a create or update body; none when it answered
// 400 (or 413) instead.
std::optional<DeviceBody> readDeviceBody(const Request& request, Response& response, const ServerContext& context) {
  // Tested before parsing, so an oversized body costs no parse.
  if (request.body.size() > kMaxBodyBytes) {
    sendStatus(response, 413, "payload_too_large");
    return std::nullopt;
  }
  const auto document = parseBoundedJson(request.body, kMaxNesting);
  if (!document || !document->is_object()) {
    sendBadRequest(response, "invalid_body", "body", "invalid-json");
    return std::nullopt;
  }
  DeviceBody body;
  json reasons = json::array();
  checkFields(*document, body, reasons);
  auto presence = document->find("presence");
  if (presence != document->end() && !presence->is_null()) {
    checkPresenceShape(*presence, reasons);
    // The areas are indexed only when nothing has failed so far. A bad field or shape therefore
    // hides area problems until the client has corrected it.
    if (reasons.empty()) checkPresenceAreas(*presence, indexAreas(context.areas.all()), reasons);
    // Copied even when reasons were found; the body is then discarded just below.
    body.presence = *presence;
  }
  if (!reasons.empty()) {
    sendReasons(response, reasons);
    return std::nullopt;
  }
  return body;
}

void listDevices(const Request& request, Response& response, ServerContext& context) {
  const auto target = authorizedTarget(request, response, context, PathShape::Collection);
  if (!target) return;
  const auto style = context.devices.config().cursorStyle;
  // Starts at the first device when no cursor is sent. None stands for a cursor that cannot be
  // read.
  std::optional<std::size_t> offset = 0;
  if (request.has_param("start")) {
    const auto cursor = request.get_param_value("start");
    // The cursor is read in the style set now, the same one used for "next" below. The length is
    // checked before the cursor is parsed.
    offset = cursor.size() <= kMaxIdBytes ? offsetOfCursor(cursor, style) : std::nullopt;
  }
  const auto page = offset ? context.devices.page(target->userId, *offset) : std::nullopt;
  // An unreadable cursor and an offset for which the store has no page get the same answer.
  if (!page) return sendBadRequest(response, "invalid_cursor", "start", "invalid-cursor");
  // "partial" and "next" come from the same optional, so a client may stop on either: the last
  // page has false and null.
  sendJson(response, 200,
           {{"data", page->data},
            {"partial", page->next.has_value()},
            {"next", page->next ? cursorFor(*page->next, style) : json(nullptr)}});
}

void createDevice(const Request& request, Response& response, ServerContext& context) {
  const auto target = admittedChange(request, response, context, PathShape::Collection);
  if (!target) return;
  const auto body = readDeviceBody(request, response, context);
  if (!body) return;
  // None means that the user's device limit is reached; it is reported as a reason on
  // "deviceIdentifier".
  auto device = context.devices.create(target->userId, body->fields);
  if (!device) return sendReasons(response, json::array({reason("deviceIdentifier", "device-limit-exceeded")}));
  // create takes only the fields, so the presence follows as an update of the new id with no
  // fields to change. The answer then shows the device after that update.
  if (body->presence) {
    device =
        context.devices.update(target->userId, device->at("id").get<std::string>(), json::object(), body->presence);
  }
  // The status is a setting, 200 or 201, read at the time of the request.
  sendJson(response, context.devices.config().createStatus, *device);
}

void updateDevice(const Request& request, Response& response, ServerContext& context) {
  const auto target = admittedChange(request, response, context, PathShape::Device);
  if (!target) return;
  // Comes before the body is read, so an unknown device gets 404 whatever the body holds.
  if (!context.devices.contains(target->userId, *target->deviceId)) return sendStatus(response, 404, "not_found");
  const auto body = readDeviceBody(request, response, context);
  if (!body) return;
  // The body passed the same rules as for a create, so an update must also send "type" and
  // "deviceIdentifier".
  const auto device = context.devices.update(target->userId, *target->deviceId, body->fields, body->presence);
  // Deleted while the body was read.
  if (!device) return sendStatus(response, 404, "not_found");
  sendJson(response, 200, *device);
}

void deleteDevice(const Request& request, Response& response, ServerContext& context) {
  const auto target = admittedChange(request, response, context, PathShape::Device);
  if (!target) return;
  if (!context.devices.remove(target->userId, *target->deviceId)) return sendStatus(response, 404, "not_found");
  // A 204 answer carries no body, so it leaves before the JSON is sent.
  if (context.devices.config().deleteStatus == 204) {
    response.status = 204;
    return;
  }
  sendJson(response, 200, {{"id", *target->deviceId}});
}

}  // namespace

// The patterns only pick the method; the path as sent decides (see
// deviceTarget), since the decoded path turns "a%2Fb" into two segments.
void addDeviceRoutes(Router& router, ServerContext& context) {
  // ".+" also matches slashes, which an id holding an escaped one needs: "/v1/users/a%2Fb/devices"
  // is matched as "/v1/users/a/b/devices". A request sent with a real slash there matches as well,
  // but has five segments and gets 404 from authorizedTarget.
  const std::string collection = "/v1/users/.+/devices";
  const std::string device = collection + "/.+";
  router.get(collection,
             [&context](const Request& request, Response& response) { listDevices(request, response, context); });
  router.post(collection,
              [&context](const Request& request, Response& response) { createDevice(request, response, context); });
  router.put(device,
             [&context](const Request& request, Response& response) { updateDevice(request, response, context); });
  router.del(device,
             [&context](const Request& request, Response& response) { deleteDevice(request, response, context); });
}

}  // namespace klaxo::devserver
