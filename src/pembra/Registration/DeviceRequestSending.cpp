#include "base/JsonNesting.h"
#include "base/JsonReaders.h"
#include "base/JsonWriting.h"
#include "base/LogWrapper.h"
#include "pembra/Registration/DeviceRegistrar.h"
#include "pembra/Rest/ApiEndpoints.h"
#include "pembra/Rest/OAuth/OAuth2Utils.h"
#include "platform/Env.h"
#include "preferences/AppPreferences.h"
#include "preferences/VersionHelper.h"

// One create, update or delete request of this device, from the slot to the
// answer.
namespace klaxo {
namespace {

constexpr const char* kNotJson = "The data couldn't be read because it isn't in the correct format.";

bool hasText(const std::optional<std::string>& value) { return value && !value->empty(); }

// A POST: a push token and no device id yet.
bool isCreate(const DeviceRequest& request) { return hasText(request.deviceToken) && !hasText(request.deviceId); }

std::string quotedOrNull(const nlohmann::json* value) {
  if (!value || value->is_null()) return "(null)";
  return value->is_string() ? value->get<std::string>() : value->dump();
}

}  // namespace

void DeviceRegistrar::send(const nlohmann::json& key, const DeviceRequest& request, const Completion& completion) {
  post(kDidBeginApiRequest, key);
  const bool hasToken = hasText(request.deviceToken);
  const bool hasDevice = hasText(request.deviceId);
  if (!hasToken && !hasDevice) {
    Log::warning("No device token or deviceId -- this is a no-op");
    post(kDidDropNoOpRequest, key);
    return finish(key, completion, std::nullopt);
  }
  const ApiEndpoints endpoints(request.apiUrl.value_or(""));
  const auto userId = request.userId.value_or("");
  platform::HttpRequest http;
  auto url = hasDevice ? endpoints.userDevice(userId, *request.deviceId) : endpoints.userDevices(userId);
  if (!url || !hasText(request.apiUrl) || !ApiEndpoints::isUsableUrl(*url)) {
    // A request to a half-built URL would help nobody, and one whose id is
    // ".." would reach another resource.
    LogWrapper::logError(
        "Unable to register device on server: no signed-in user, no usable API URL or an unusable device id");
    return finish(key, completion, failure("launchHelper.unableToRegisterDevice"));
  }
  http.url = std::move(*url);
  http.addHeader("Content-Type", "application/json");
  http.addHeader("Accept", "application/json");
  if (hasToken) {
    http.method = hasDevice ? "PUT" : "POST";
    // The device and system names are the machine's own text, which may
    // not be UTF-8; this runs on a pool thread, where a throw would end the
    // process.
    http.body = json::lenientText(requestBody(request, key));
  } else {
    Log::warning("Nil device token, but we have a deviceId " + *request.deviceId + ". Attempting to delete device.");
    http.method = "DELETE";
  }
  // The fetcher signs on the main queue, where the authorization lives; its
  // answer comes back there too.
  env_.scheduler->mainQueue().post(
      [weak = weak_from_this(), key, request, completion, http = std::move(http)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        OAuth2Utils::fetcherServiceForRequest(std::move(http), RequestForm::Mutable)
            .beginFetch([weak, key, request, completion](const std::optional<std::string>& data,
                                                         const std::optional<Error>& error) {
              if (auto self = weak.lock()) self->handleResponse(key, request, completion, data, error);
            });
      });
}

nlohmann::json DeviceRegistrar::requestBody(const DeviceRequest& request, const nlohmann::json& key) const {
  nlohmann::json body = {{"name", env_.device ? env_.device->name() : "Linux"},
                         {"type", DeviceRegistration::deviceType()},
                         {"deviceIdentifier", *request.deviceToken},
                         {"os", env_.device ? env_.device->systemVersion() : "Linux"},
                         {"build", VersionHelper::versionBuild(*env_.bundle)}};
  if (request.skippingPresence) return body;
  if (hasText(request.deviceId)) {
    LogWrapper::logInfo("Adding presence object to device update");
    const auto& presence = key["presenceObject"];
    if (!presence.is_null()) body["presence"] = presence;
  } else {
    Log::warning("Discarding presence object, device not created yet? (avoiding AoI checksum validation error).");
  }
  return body;
}

void DeviceRegistrar::handleResponse(const nlohmann::json& key, const DeviceRequest& request,
                                     const Completion& completion, const std::optional<std::string>& data,
                                     const std::optional<Error>& error) {
  if (!error) return finish(key, completion, successOutcome(request, data));
  const auto body = error->data() ? error->data() : data;
  if (!body || body->empty()) {
    LogWrapper::logError("Unable to register device on server: " + error->description);
    return finish(key, completion, failure("launchHelper.unableToRegisterDevice"));
  }
  finish(key, completion, failureOutcome(request, *body, *error));
}

std::optional<Error> DeviceRegistrar::successOutcome(const DeviceRequest& request,
                                                     const std::optional<std::string>& data) {
  const bool deleted = !hasText(request.deviceToken);
  // The server answers a deletion with an empty body: the device is gone.
  if (deleted && (!data || data->empty())) return std::nullopt;
  const auto document = parseBoundedJson(data.value_or(""));
  if (document.is_discarded()) {
    LogWrapper::logError(std::string("Unable to read device identifier: ") + kNotJson);
    return failure("launchHelper.unableToReadDeviceIdentifier");
  }
  auto id = json::text(document, "id");
  if (id && !ApiEndpoints::isUsableId(*id)) id.reset();
  // An answer that arrives after sign-out belongs to a user who has gone.
  const bool sameUser = request.userId && preferences_.userId() == request.userId;
  const bool stores = id && sameUser && (!request.deviceId || *id != *request.deviceId);
  if (stores) {
    preferences_.setUserDeviceId(id);
    preferences_.savePreferences();
  }
  // A created device is registered only once its id is stored: without it
  // nothing could update or delete the device, and no alert would be
  // addressed to this device by it.
  if (isCreate(request) && !stores) {
    LogWrapper::logError("Unable to read device identifier: the created device's answer holds no usable \"id\"");
    return failure("launchHelper.unableToReadDeviceIdentifier");
  }
  return std::nullopt;
}

std::optional<Error> DeviceRegistrar::failureOutcome(const DeviceRequest& request, const std::string& data,
                                                     const Error& error) {
  const auto document = parseBoundedJson(data);
  if (document.is_discarded()) {
    LogWrapper::logError(std::string("Unable to parse register device response: ") + kNotJson);
    return failure("launchHelper.unableToRegisterDevice");
  }
  const bool badRequest = json::number(document, "status") == 400.0;
  if (!badRequest) {
    LogWrapper::logError("Unable to register device; unknown reason: " + error.description);
    return failure("launchHelper.unableToRegisterDevice");
  }
  auto outcome = reasonsOutcome(request, document, data);
  // The known reasons concern the presence a create never sends: a create
  // refused with them, or with none, still created nothing.
  if (!outcome && isCreate(request)) {
    LogWrapper::logError("Unable to register device: the server refused to create it without a reason to act on");
    return failure("launchHelper.unableToRegisterDevice");
  }
  return outcome;
}

std::optional<Error> DeviceRegistrar::reasonsOutcome(const DeviceRequest& request, const nlohmann::json& document,
                                                     const std::string& data) {
  const char* reason = nullptr;
  bool unexpected = false;
  const auto* entries = json::arrayMember(document, "reason");
  for (const auto& entry : entries ? *entries : nlohmann::json::array()) {
    const auto field = json::text(entry, "field");
    const auto type = json::text(entry, "type");
    if (field == "areasOfInterestChecksum" && type == "invalid-areas-of-interest-checksum") {
      if (request.areasStale) request.areasStale();
      continue;
    }
    if (field == "areaOfInterestIds" && type == "presence-invalid-uuid") {
      LogWrapper::logInfo("Presence needs to be rebuilt due to invalid presence uuid.");
      continue;
    }
    unexpected = true;
    LogWrapper::logError("Unexpected error field: \"" + quotedOrNull(json::member(entry, "field")) + "\" of type " +
                         quotedOrNull(json::member(entry, "type")));
    if (type == "extension-disabled") reason = DeviceRegistration::kPushExtensionDisabled;
    if (type == "device-limit-exceeded") reason = DeviceRegistration::kDeviceLimitExceeded;
  }
  if (!unexpected) return std::nullopt;
  LogWrapper::logError("Unexpected error with data while posting presence: " + data);
  return failure("launchHelper.unableToRegisterDevice", reason ? reason : DeviceRegistration::kRegisterDeviceFailed);
}

}  // namespace klaxo
