// Admin requests for the device routes: the stored devices, their settings,
// scripted failure answers and the presence reports the server accepted.
#include "HttpHelpers.h"
#include "Routes.h"

namespace klaxo::devserver {
namespace {

using httplib::Request;
using httplib::Response;
using nlohmann::json;

// The depth limit handed to parseBoundedJson for both bodies read in this file, seeding and
// configuration.
constexpr std::size_t kMaxNesting = 64;
// Bounds a seeding request and also the "deviceLimit" setting. The error texts spell the number
// out, so they have to change with it.
constexpr std::size_t kMaxSeededDevices = 100000;
// The "pageSize" error text repeats this number.
constexpr std::size_t kMaxPageSize = 1000;
constexpr std::size_t kMaxScriptedReasons = 100;

// Tells an absent parameter from an empty one: "?userId=" gives an empty string, which still
// filters, while no userId at all gives none.
std::optional<std::string> queryValue(const Request& request, const char* name) {
  if (!request.has_param(name)) return std::nullopt;
  return request.get_param_value(name);
}

// Accepts JSON integers only: 5 passes, but 5.0 and "5" give none. A missing key gives none too,
// so a caller that must tell missing from wrong checks contains first.
std::optional<std::int64_t> integerField(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

// The scripted object must hold both "reasons" and "count", since reading a missing key of a const
// json object is undefined. The settings carry the same names that the POST accepts, so "count"
// goes out as "reasonCount".
json configToJson(const DeviceConfig& config, const json& scripted) {
  return {{"pageSize", config.pageSize},
          {"cursorStyle", config.cursorStyle == CursorStyle::Number ? "number" : "text"},
          {"deviceLimit", config.deviceLimit},
          {"createStatus", config.createStatus},
          {"deleteStatus", config.deleteStatus},
          {"reasons", scripted["reasons"]},
          {"reasonCount", scripted["count"]}};
}

// The constant false lets a check set its error and leave in one statement.
bool fail(std::string& error, const char* text) {
  error = text;
  return false;
}

// Applies the settings present in the document; the others stay. Sets error
// and leaves config as it was part-way when one is out of range.
bool applySettings(DeviceConfig& config, const json& document, std::string& error) {
  // Presence is tested apart from the value, so a key that is there with a wrong type, or with
  // null, is an error and not skipped.
  if (document.contains("pageSize")) {
    const auto size = integerField(document, "pageSize");
    // The range is tested on the signed value before the cast; -1 cast to std::size_t would become
    // a huge page size.
    if (!size || *size < 1 || *size > static_cast<std::int64_t>(kMaxPageSize)) {
      return fail(error, "\"pageSize\" is an integer from 1 to 1000");
    }
    config.pageSize = static_cast<std::size_t>(*size);
  }
  if (document.contains("cursorStyle")) {
    const auto style = stringField(document, "cursorStyle");
    if (!style || (*style != "text" && *style != "number"))
      return fail(error, "\"cursorStyle\" is \"text\" or \"number\"");
    config.cursorStyle = *style == "number" ? CursorStyle::Number : CursorStyle::Text;
  }
  if (document.contains("deviceLimit")) {
    const auto limit = integerField(document, "deviceLimit");
    // Zero is allowed here, unlike for the page size.
    if (!limit || *limit < 0 || *limit > static_cast<std::int64_t>(kMaxSeededDevices)) {
      return fail(error, "\"deviceLimit\" is an integer from 0 to 100000");
    }
    config.deviceLimit = static_cast<std::size_t>(*limit);
  }
  if (document.contains("createStatus")) {
    const auto status = integerField(document, "createStatus");
    // Only these two values are taken, because createDevice sends the setting as its status
    // unchanged.
    if (!status || (*status != 200 && *status != 201)) return fail(error, "\"createStatus\" is 200 or 201");
    config.createStatus = static_cast<int>(*status);
  }
  if (document.contains("deleteStatus")) {
    const auto status = integerField(document, "deleteStatus");
    if (!status || (*status != 200 && *status != 204)) return fail(error, "\"deleteStatus\" is 200 or 204");
    config.deleteStatus = static_cast<int>(*status);
  }
  return true;
}

// {"reasons": [{field, type}...], "reasonCount"?}: none when absent; error
// set when malformed.
std::optional<std::pair<json, std::int64_t>> scriptedFrom(const json& document, std::string& error) {
  // A "reasonCount" without "reasons" is ignored, since the search ends here.
  auto reasons = document.find("reasons");
  if (reasons == document.end()) return std::nullopt;
  // An absent count means one scripted answer. A count that is present but no integer gives none
  // and is refused below.
  const auto count =
      document.contains("reasonCount") ? integerField(document, "reasonCount") : std::optional<std::int64_t>(1);
  // The array test comes first because all_of would also walk the values of an object. An empty
  // list passes.
  const bool wellFormed = reasons->is_array() && reasons->size() <= kMaxScriptedReasons &&
                          std::all_of(reasons->begin(), reasons->end(), [](const json& r) { return r.is_object(); });
  if (!wellFormed || !count || *count < 1) {
    error = "\"reasons\" is a list of at most 100 objects, \"reasonCount\" a positive integer";
    return std::nullopt;
  }
  return std::pair{*reasons, *count};
}

// Built only by seedingFrom, so devices is an array of at most kMaxSeededDevices objects.
struct Seeding {
  std::string userId;
  json devices;
};

// {"userId", "devices": [objects]}; none otherwise.
std::optional<Seeding> seedingFrom(const std::string& body) {
  const auto document = parseBoundedJson(body, kMaxNesting);
  // Having a userId implies that the document was parsed, which is what allows dereferencing it
  // below.
  const auto userId = document ? stringField(*document, "userId") : std::nullopt;
  if (!userId) return std::nullopt;
  auto devices = document->find("devices");
  // A single entry that is no object refuses the whole request, so a list is not seeded in part.
  if (devices == document->end() || !devices->is_array() || devices->size() > kMaxSeededDevices ||
      !std::all_of(devices->begin(), devices->end(), [](const json& device) { return device.is_object(); })) {
    return std::nullopt;
  }
  return Seeding{*userId, *devices};
}

void addDeviceListRoutes(Router& router, ServerContext& context) {
  router.adminGet("/_admin/devices", [&context](const Request& request, Response& response) {
    const auto userId = queryValue(request, "userId");
    sendJson(response, 200, userId ? context.devices.devicesOf(*userId) : context.devices.all());
  });
  router.adminPost("/_admin/devices", [&context](const Request& request, Response& response) {
    const auto seeding = seedingFrom(request.body);
    if (!seeding) {
      return sendError(response, 400, "{\"userId\", \"devices\": [objects]} is required (at most 100000 devices)");
    }
    // The body is judged before the user: a malformed one gets 400 even when the user is unknown.
    // The session lookup serves only as the test that the user exists.
    if (!context.auth.session(seeding->userId)) return sendError(response, 404, "unknown_user");
    sendJson(response, 200, {{"devices", context.devices.seed(seeding->userId, seeding->devices)}});
  });
  router.adminDelete("/_admin/devices", [&context](const Request& request, Response& response) {
    // Without a userId the store is handed none instead of a user, and the answer reports the
    // count it returns.
    sendJson(response, 200, {{"count", context.devices.clear(queryValue(request, "userId"))}});
  });
}

void addDeviceConfigRoutes(Router& router, ServerContext& context) {
  router.adminGet("/_admin/device-config", [&context](const Request&, Response& response) {
    sendJson(response, 200, configToJson(context.devices.config(), context.devices.scriptedReasons()));
  });
  router.adminPost("/_admin/device-config", [&context](const Request& request, Response& response) {
    const auto document = parseBoundedJson(request.body, kMaxNesting);
    if (!document || !document->is_object()) return sendError(response, 400, "a JSON object is required");
    std::string error;
    // Works on a copy, because applySettings may have changed some settings before it meets a bad
    // one. The store sees the copy only after the whole document has passed, so {"pageSize": 5,
    // "createStatus": 500} changes nothing.
    DeviceConfig config = context.devices.config();
    if (!applySettings(config, *document, error)) return sendError(response, 400, error);
    // None means either no "reasons" or malformed ones, and only the error text tells them apart.
    // It is still empty here because applySettings succeeded.
    const auto scripted = scriptedFrom(*document, error);
    if (!error.empty()) return sendError(response, 400, error);
    context.devices.setConfig(config);
    // Without "reasons" in the document, the script set earlier stays as it is.
    if (scripted) context.devices.scriptReasons(scripted->first, scripted->second);
    // The scripted part is read back from the store, so the answer also shows a script this
    // request did not touch.
    sendJson(response, 200, configToJson(config, context.devices.scriptedReasons()));
  });
}

void addPresenceHistoryRoutes(Router& router, ServerContext& context) {
  router.adminGet("/_admin/presence", [&context](const Request& request, Response& response) {
    // Each filter is passed on separately, so a request may give either one, both or neither.
    sendJson(response, 200,
             context.devices.presenceHistory(queryValue(request, "userId"), queryValue(request, "deviceId")));
  });
  router.adminDelete("/_admin/presence", [&context](const Request&, Response& response) {
    context.devices.clearPresenceHistory();
    sendJson(response, 200, json::object());
  });
}

}  // namespace

// The three groups share nothing but the context, and their paths are distinct, so their order is
// free.
void addDeviceAdminRoutes(Router& router, ServerContext& context) {
  addDeviceListRoutes(router, context);
  addDeviceConfigRoutes(router, context);
  addPresenceHistoryRoutes(router, context);
}

}  // namespace klaxo::devserver
