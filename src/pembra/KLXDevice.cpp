/*
 * Handles the script's calls for device registration, areas of interest and the device's server
 * id. Registration is a chain: the push token is stored, the server is asked to register the
 * device, and only on success are the areas updated and location possibly enabled. The area
 * refresh and the id lookup stand alone and do not start a registration.
 */
#include "Klaxo/LocationProcessor.h"
#include "pembra/BridgeFailure.h"
#include "pembra/KLX.h"
#include "pembra/Registration/DeviceRegistration.h"
#include "pembra/SharedEngine.h"
#include "platform/logging/Logging.h"
#include "preferences/AppPreferences.h"

// This device's push registration on the server, the areas of interest and
// the device's server id.
namespace klaxo {
namespace {

const char* kDeviceIdCode = "GET_USER_DEVICE_ID_FAILED";
const char* kDeviceIdMessage = "Get user device id failed";

// The error object of a registration rejection: the code and message say
// what failed; the object itself carries nothing more.
Error registrationErrorObject() {
  return Error{.domain = DeviceRegistration::kErrorDomain, .code = DeviceRegistration::kErrorCode};
}

}  // namespace

void KLX::exportDeviceMethods() {
  exportMethod("registerDevice", 2,
               [this](const nlohmann::json& a, const platform::Resolve& resolve, const platform::Reject& reject) {
                 registerDevice(a[0], a[1], resolve, reject);
               });
  exportMethod("refreshAois", 0,
               [this](const nlohmann::json&, const platform::Resolve& resolve, const platform::Reject&) {
                 refreshAois(resolve);
               });
  exportMethod("getUserDeviceId", 0,
               [this](const nlohmann::json&, const platform::Resolve& resolve, const platform::Reject& reject) {
                 getUserDeviceId(resolve, reject);
               });
}

void KLX::registerDevice(const nlohmann::json& registrationId, const nlohmann::json& skipLocationServicesRequest,
                         const platform::Resolve& resolve, const platform::Reject& reject) {
  mainQueue().post([registrationId, skipLocationServicesRequest, resolve, reject] {
    // Checked by hand so that the rejection carries the registration's own code. A null id is
    // accepted and clears the stored token, but the second argument must be a real boolean: 1 or
    // "true" is refused.
    if (!(registrationId.is_string() || registrationId.is_null()) || !skipLocationServicesRequest.is_boolean()) {
      reject(DeviceRegistration::kRegisterDeviceFailed,
             "registerDevice takes a registration id (text) and whether to skip the location request (boolean).",
             registrationErrorObject());
      return;
    }
    // The token is stored and saved before the server call, which is given only a callback. It
    // stays stored when the registration fails.
    preferences().setDeviceToken(registrationId.is_string() ? std::optional(registrationId.get<std::string>())
                                                            : std::nullopt);
    preferences().savePreferences();
    const bool skipLocation = skipLocationServicesRequest.get<bool>();
    DeviceRegistration::registerDeviceOnServer([resolve, reject, skipLocation](std::optional<Error> error) {
      if (error) {
        // A specific failure reason replaces the general code when there is one, and a localized
        // description is preferred to the plain one.
        reject(DeviceRegistration::failureReason(*error).value_or(DeviceRegistration::kRegisterDeviceFailed),
               json::text(error->userInfo, ErrorKey::LocalizedDescription).value_or(error->description),
               registrationErrorObject());
        return;
      }
      // The script's answer does not depend on this update: resolve stands outside the handler, so
      // true means only that the device was registered.
      SharedEngine::get()->updateAOIsWithCompletionHandler([skipLocation](const std::vector<AOI>& areas) {
        // Location is enabled only if there is at least one area and the script did not ask to
        // skip it. Two areas with skipLocation true enable nothing.
        if (!areas.empty() && !skipLocation) SharedEngine::get()->enableLocationIfPossible();
      });
      resolve(true);
    });
  });
}

void KLX::refreshAois(const platform::Resolve& resolve) {
  SharedEngine::get()->updateAOIsWithCompletionHandler(
      [](const std::vector<AOI>&) { bridgeLog(LogKind::Info, "Areas of Interest update complete."); });
  // Resolves without waiting for the handler, so the end of the update shows only in the log.
  resolve(true);
}

void KLX::getUserDeviceId(const platform::Resolve& resolve, const platform::Reject& reject) {
  mainQueue().post([resolve, reject] {
    guarded(reject, kDeviceIdCode, kDeviceIdMessage, 34326546, [&] {
      // A missing id is a normal answer and resolves to null; only a thrown failure rejects.
      auto id = preferences().userDeviceId();
      resolve(id ? nlohmann::json(*id) : nlohmann::json(nullptr));
    });
  });
}

}  // namespace klaxo
