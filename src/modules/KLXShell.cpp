/*
 * Lets the script hide the app when it was started as a launch agent, and gathers push, location
 * and debug state into one answer. The status report takes some values at once and the rest when
 * the notification center replies, so its promise is settled from that callback. Two pure
 * functions turn the platform's values into the words the script sees.
 */
#include "Klaxo/AoIDebugHelper.h"
#include "modules/BridgeFailure.h"
#include "modules/KLX.h"
#include "pembra/AppDelegate.h"
#include "platform/Application.h"
#include "platform/Env.h"
#include "platform/LocationManager.h"
#include "platform/UserNotificationCenter.h"

// The desktop shell as the script sees it: hiding a launch agent and the
// native status of pushes and location.
namespace klaxo {
namespace {

constexpr const char* kLaunchAgentArgument = "LaunchAgent";
// The code and text speak of an exit, although the method only hides the plugin. They are what the
// script receives, so changing them changes its interface.
constexpr const char* kHideCode = "EXIT_FAILED";
constexpr const char* kHideMessage = "Exit failed";
constexpr const char* kNativeStatusCode = "GET_NATIVE_STATUS_FAILED";
constexpr const char* kNativeStatusMessage = "Get native status failed";
constexpr long long kShellErrorCode = 837617;

}  // namespace

void KLX::exportShellMethods() {
  exportMethod("hideIfLaunchAgent", {.queue = platform::MethodQueue::Main},
               [this](const nlohmann::json&, const platform::Resolve& resolve, const platform::Reject& reject) {
                 hideIfLaunchAgent(resolve, reject);
               });
  exportMethod("getNativeStatus", {.queue = platform::MethodQueue::Main},
               [this](const nlohmann::json&, const platform::Resolve& resolve, const platform::Reject& reject) {
                 getNativeStatus(resolve, reject);
               });
}

std::string KLX::backgroundLocationStatus(platform::LocationAuthorizationStatus status) {
  using Status = platform::LocationAuthorizationStatus;
  // Permission for use in the foreground only does not settle background access, so it is reported
  // like a question not yet answered. A value outside the listed cases drops out of the switch and
  // becomes "Error".
  switch (status) {
    case Status::NotDetermined:
    case Status::AuthorizedWhenInUse: return "Undetermined";
    case Status::Restricted:
    case Status::Denied: return "Denied";
    case Status::AuthorizedAlways: return "Granted";
  }
  return "Error";
}

std::string KLX::pushNotificationsStatus(bool registeredForRemoteNotifications, bool granted) {
  // The permission is checked first: without it the registration does not matter. Granted but not
  // registered gives "Retry"; granted and registered gives "Enabled".
  if (!granted) return "Disabled";
  return registeredForRemoteNotifications ? "Enabled" : "Retry";
}

void KLX::hideIfLaunchAgent(const platform::Resolve& resolve, const platform::Reject& reject) {
  guarded(reject, kHideCode, kHideMessage, kShellErrorCode, [&] {
    auto delegate = AppDelegate::of(environment());
    auto plugin = delegate ? delegate->macPlugin() : nullptr;
    if (delegate) {
      for (const auto& argument : delegate->launchArguments()) {
        // The argument must match exactly, and a missing plugin is skipped.
        if (argument == kLaunchAgentArgument && plugin) plugin->hide();
      }
    }
    // Also true when nothing was hidden, so the script cannot tell from the answer whether the app
    // is a launch agent.
    resolve(true);
  });
}

void KLX::getNativeStatus(const platform::Resolve& resolve, const platform::Reject& reject) {
  guarded(reject, kNativeStatusCode, kNativeStatusMessage, kShellErrorCode, [&] {
    auto& env = environment();
    auto manager = env.locationManagerFactory ? env.locationManagerFactory() : nullptr;
    if (!manager) throw BridgeFailure("NSInternalInconsistencyException", "No location manager could be made.");
    if (!env.application || !env.userNotificationCenter) {
      throw BridgeFailure("NSInternalInconsistencyException", "The application's notification services are missing.");
    }
    // These two values are read before permission is requested, so they show the state before the
    // user's reply.
    const auto background = backgroundLocationStatus(manager->authorizationStatus());
    const bool registered = env.application->isRegisteredForRemoteNotifications();
    platform::NotificationAuthorizationOptions options{.alert = true, .sound = true, .badge = true};
    env.userNotificationCenter->requestAuthorization(
        options, [resolve, reject, manager, background, registered](bool granted, std::optional<Error> error) {
          // The reply may come after the outer guarded call has returned, so the callback needs
          // its own to turn a failure into a rejection.
          guarded(reject, kNativeStatusCode, kNativeStatusMessage, kShellErrorCode, [&] {
            // An error counts as not granted, even if granted is true: a registered app then
            // reports "Disabled".
            resolve({{"pushNotificationsStatus", pushNotificationsStatus(registered, granted && !error)},
                     {"locationEnabledStatus", manager->locationServicesEnabled() ? "Enabled" : "Disabled"},
                     {"backgroundLocationStatus", background},
                     {"debug", AoIDebugHelper::sharedHelper()->aoiDebugInformation()}});
          });
        });
  });
}

}  // namespace klaxo
