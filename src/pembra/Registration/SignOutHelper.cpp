#include "pembra/Registration/SignOutHelper.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Klaxo/LocationProcessor.h"
#include "base/JsonNesting.h"
#include "base/LogWrapper.h"
#include "pembra/Rest/ApiEndpoints.h"
#include "pembra/Rest/OAuth/OAuth2Utils.h"
#include "pembra/SharedEngine.h"
#include "preferences/AppPreferences.h"

namespace klaxo {
namespace {

constexpr const char* kNotJson = "The data couldn't be read because it isn't in the correct format.";

bool hasText(const std::optional<std::string>& value) { return value && !value->empty(); }

// Wipes the local sign-in state and tells the script, the first time it runs.
std::function<void()> finishingStep(const platform::Resolve& resolve) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  return [finished, resolve] {
    if (finished->exchange(true)) return;
    OAuth2Utils::signOut();
    resolve(true);
  };
}

void stopLocationWork() {
  auto engine = SharedEngine::get();
  engine->updateCoreDataWithAOIs({});
  engine->shutdownLocationServices();
  engine->shutdownTrackingServices();
  // A debounced presence update would otherwise still report for this user.
  engine->cancelPresenceUpdates();
}

// A failed deletion and a body that is not JSON are only logged: the
// sign-out goes on either way, and a body that parses is not used. The
// server answers a deletion 204 with no body; there is nothing to parse then.
void logUnregistrationAnswer(const std::optional<std::string>& data, const std::optional<Error>& error) {
  if (error) {
    LogWrapper::logError("Problem Unregistering device from api: " + error->description);
    return;
  }
  if (!hasText(data)) return;
  if (parseBoundedJson(*data).is_discarded()) {
    LogWrapper::logError(std::string("Problem Parsing Push Unregistration Result, (null)\nError: ") + kNotJson);
  }
}

void unregisterDevice(const std::string& apiUrl, const std::string& userId, const std::string& deviceId,
                      std::function<void()> finish) {
  auto url = ApiEndpoints(apiUrl).userDevice(userId, deviceId);
  if (!url) {
    // A DELETE of ".." would remove another resource.
    LogWrapper::logError("Problem Unregistering device from api: the device id names no resource");
    finish();
    return;
  }
  platform::HttpRequest request;
  request.method = "DELETE";
  request.url = std::move(*url);
  request.timeout = platform::Seconds(SignOutHelper::kUnregisterTimeoutSeconds);
  // The authorization is still in place here: the finishing step removes it
  // only after the server has answered.
  OAuth2Utils::fetcherServiceForRequest(std::move(request), RequestForm::Mutable)
      .beginFetch(
          [finish = std::move(finish)](const std::optional<std::string>& data, const std::optional<Error>& error) {
            logUnregistrationAnswer(data, error);
            finish();
          });
}

}  // namespace

void SignOutHelper::logoutWithResolver(const platform::Resolve& resolve, const platform::Reject&) {
  stopLocationWork();
  auto finish = finishingStep(resolve);
  auto preferences = AppPreferences::installed();
  const auto userId = preferences.userId();
  const auto apiUrl = preferences.apiUrl();
  const auto deviceId = preferences.userDeviceId();
  // The base URL falls back to the default server, so "none" shows as a
  // text that cannot start a request.
  if (!ApiEndpoints::isUsableUrl(apiUrl) || !hasText(userId)) {
    LogWrapper::logInfo("Skipping unregistration for pushes because lacking some data.");
    return finish();
  }
  auto authorization = OAuth2Utils::getAuthorization();
  if (!authorization || !authorization->canAuthorize()) {
    LogWrapper::logInfo("Skipping unregistration for pushes because not ready to authorize requests.");
    return finish();
  }
  if (!hasText(deviceId)) {
    LogWrapper::logInfo(
        "Skipping unregistration for pushes because we don't have a registered user device id present.");
    return finish();
  }
  unregisterDevice(apiUrl, *userId, *deviceId, std::move(finish));
}

}  // namespace klaxo
