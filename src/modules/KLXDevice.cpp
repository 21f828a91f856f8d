/*
 * Stores the push registration id, registers the device with the server and then refreshes the
 * areas of interest, which may in turn switch location on. The script can also ask for that area
 * refresh alone, or read the device's server id from the preferences. Area updates run on after
 * the script has its answer, so their outcome is not part of any promise here.
 */
#include "Klaxo/LocationProcessor.h"
#include "base/JsonReaders.h"
#include "modules/BridgeFailure.h"
#include "modules/KLX.h"
#include "pembra/Registration/DeviceRegistration.h"
#include "pembra/SharedEngine.h"
#include "platform/logging/Logging.h"
#include "preferences/AppPreferences.h"

// This device's push registration on the server, the areas of interest and
// the device's server id.
namespace klaxo {
namespace {

constexpr const char* kDeviceIdCode = "GET_USER_DEVICE_ID_FAILED";
constexpr const char* kDeviceIdMessage = "Get user device id failed";

// The error object of a registration rejection: the code and message say
// what failed; the object itself carries nothing more.
Error registrationErrorObject() {
  return Error{.domain = DeviceRegistration::kErrorDomain, .code = DeviceRegistration::kErrorCode};
}

}  // namespace

void KLX::exportDeviceMethods() {
  using platform::ArgumentKind;
  // Arguments that do not fit are rejected with the code that a server failure without a reason of
  // its own also gets.
  exportMethod("registerDevice",
               {.arguments = {{"registrationId", ArgumentKind::TextOrNull},
                              {"skipLocationServicesRequest", ArgumentKind::Boolean}},
                .queue = platform::MethodQueue::Main,
                .refuse =
                    [](const platform::Reject& reject, const std::string&) {
                      reject(DeviceRegistration::kRegisterDeviceFailed,
                             "registerDevice takes a registration id (text) and whether to skip the location "
                             "request (boolean).",
                             registrationErrorObject());
                    }},
               [this](const nlohmann::json& a, const platform::Resolve& resolve, const platform::Reject& reject) {
                 registerDevice(json::text(a[0]), a[1].get<bool>(), resolve, reject);
               });
  exportMethod("refreshAois", {},
               [this](const nlohmann::json&, const platform::Resolve& resolve, const platform::Reject&) {
                 refreshAois(resolve);
               });
  exportMethod("getUserDeviceId", {.queue = platform::MethodQueue::Main},
               [this](const nlohmann::json&, const platform::Resolve& resolve, const platform::Reject& reject) {
                 getUserDeviceId(resolve, reject);
               });
}

void KLX::registerDevice(const std::optional<std::string>& registrationId, bool skipLocationServicesRequest,
                         const platform::Resolve& resolve, const platform::Reject& reject) {
  // The id is saved before the server is asked, so a failed registration does not take it back out
  // of the preferences. A null id goes the same way.
  preferences().setDeviceToken(registrationId);
  preferences().savePreferences();
  DeviceRegistration::registerDeviceOnServer([resolve, reject,
                                              skipLocationServicesRequest](std::optional<Error> error) {
    if (error) {
      // The most specific text wins: the failure's own reason before the general code, and the
      // localized description before the plain one.
      reject(DeviceRegistration::failureReason(*error).value_or(DeviceRegistration::kRegisterDeviceFailed),
             json::text(error->userInfo, ErrorKey::LocalizedDescription).value_or(error->description),
             registrationErrorObject());
      return;
    }
    // Reached only after a successful registration. Location is enabled when there is at least one
    // area and the script did not ask to skip it: two areas with skip false enable it, while no
    // areas, or skip true, leave it alone.
    SharedEngine::get()->updateAOIsWithCompletionHandler([skipLocationServicesRequest](const std::vector<AOI>& areas) {
      if (!areas.empty() && !skipLocationServicesRequest) SharedEngine::get()->enableLocationIfPossible();
    });
    // Answers for the registration alone, without waiting for the areas.
    resolve(true);
  });
}

void KLX::refreshAois(const platform::Resolve& resolve) {
  // The completion only writes a log line. The true given to the script means the update was
  // requested, not that it has finished.
  SharedEngine::get()->updateAOIsWithCompletionHandler(
      [](const std::vector<AOI>&) { bridgeLog(LogKind::Info, "Areas of Interest update complete."); });
  resolve(true);
}

void KLX::getUserDeviceId(const platform::Resolve& resolve, const platform::Reject& reject) {
  guarded(reject, kDeviceIdCode, kDeviceIdMessage, 34326546, [&] {
    auto id = preferences().userDeviceId();
    // A device without a server id is an ordinary answer, null, and not a rejection.
    resolve(id ? nlohmann::json(*id) : nlohmann::json(nullptr));
  });
}

}  // namespace klaxo
