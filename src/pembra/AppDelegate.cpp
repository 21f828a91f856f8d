/*
 * Drives the application's life cycle: it sets up the services at launch, starts or resumes
 * location work when the application comes forward, and routes URLs, push tokens, silent pushes
 * and notification responses to the parts that handle them. Launch runs in a fixed order, from
 * logging through authorization and notifications to the script host and the window. Later
 * callbacks read the authorization state and the preferences to decide whether the shared engine
 * has work. A mutex guards the launch arguments, the desktop plugin and the sign-in flow, and
 * their getters return copies or strong pointers.
 */
#include "pembra/AppDelegate.h"

#include "Klaxo/LocationProcessor.h"
#include "pembra/Rest/OAuth/AuthorizationRestore.h"
#include "pembra/Rest/OAuth/OAuth2Utils.h"
#include "pembra/Rest/RestClientManager.h"
#include "pembra/SharedEngine.h"
#include "platform/Application.h"
#include "platform/Env.h"
#include "platform/NotificationRelay.h"
#include "platform/logging/Logging.h"
#include "preferences/AppPreferences.h"

namespace klaxo {
namespace {

constexpr const char* kAreaUpdatePushType = "aoi-update";

// A payload in a log line; text that is not UTF-8 is replaced, not refused.
std::string shownJson(const nlohmann::json& value) {
  // The library's default handler throws on invalid UTF-8, which would let a log line break the
  // handling of a push. The indent of -1 keeps the text on one line.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

AppDelegate::AppDelegate(platform::Env& env, platform::ShellHost& shell, platform::NotificationRelay& notifications)
    : env_(env), shell_(shell), notifications_(notifications) {}

std::shared_ptr<AppDelegate> AppDelegate::of(const platform::Env& env) {
  if (!env.application) return nullptr;
  // Gives null when there is no delegate or when it is of another class, so callers must check the
  // result.
  return std::dynamic_pointer_cast<AppDelegate>(env.application->delegate());
}

bool AppDelegate::willFinishLaunchingWithOptions(platform::Application& /*application*/,
                                                 const platform::LaunchOptions& options) {
  {
    std::lock_guard lock(mutex_);
    launchArguments_ = options.arguments;
  }
  // Logging comes first, so that messages from the later launch steps can reach the log files.
  shell_.setUpLogging(applicationDocumentsDirectory() / "Logs", kMaximumLogFiles);
  // The stored authorization is restored before the REST client is set up and before the script
  // host starts.
  AuthorizationRestore::fromKeychain(env_);
  RestClientManager::setupRestClient(env_);
  notifications_.startMonitoring();
  shell_.registerCrashReportingModules();
  // Joins before the script host starts, so a response that opened the application can be recorded
  // before the script asks for it. weak_from_this() needs this object to be owned by a shared_ptr
  // already; otherwise the pointer is empty and the module drops it.
  notifications_.addNativeDelegate(weak_from_this());
  loadDesktopPlugin();
  shell_.startScriptHost(*this, kRootComponent, options);
  shell_.createWindow();
  return true;
}

void AppDelegate::loadDesktopPlugin() {
  // The plugin is loaded without the lock, which covers only the assignment, so other readers do
  // not wait for the load.
  auto plugin = shell_.loadDesktopPlugin(kPluginBundle, kPluginPrincipalClass);
  std::lock_guard lock(mutex_);
  macPlugin_ = std::move(plugin);
}

std::optional<std::filesystem::path> AppDelegate::sourceURLForBridge() {
  return env_.bundle->pathForResource(kScriptBundle);
}

std::filesystem::path AppDelegate::applicationDocumentsDirectory() const {
  return env_.fileSystem->documentsDirectory();
}

void AppDelegate::applicationDidEnterBackground(platform::Application& /*application*/) {
  // Saved before anything else, as the process may be suspended or ended once it is in the
  // background. The check that follows only chooses the log message.
  preferences_.savePreferences();
  if (preferences_.trackingServicesNeeded()) {
    Log::info("Entering background, tracking services should remain active.");
  } else {
    Log::info("Entering background, tracking services are not needed.");
  }
}

void AppDelegate::applicationWillEnterForeground(platform::Application& /*application*/) {
  Log::info("Entering foreground.");
  // Back from being hidden as a launch agent: the dock icon shows again.
  if (auto plugin = macPlugin()) plugin->showDockIcon();
  // Comes after the dock icon, which has to return for a signed-out user as well; location work
  // needs an authorized device.
  if (!OAuth2Utils::isAuthorized()) return;
  // Either reason is enough, so a first location access attempt enables location even when no
  // service needs it yet.
  if (preferences_.locationServicesNeeded() || preferences_.firstLocationAccessAttempt()) {
    SharedEngine::get()->enableLocationIfPossible();
    return;
  }
  Log::info("Did not find any AOIs.");
}

void AppDelegate::applicationDidBecomeActive(platform::Application& /*application*/) {
  Log::info("Becoming active.");
  if (!OAuth2Utils::isAuthorized()) {
    Log::info("Cannot check tracking: this device is not yet authorized.");
    return;
  }
  // The engine is fetched before the tracking check, so this happens at each activation of an
  // authorized device, even when there is nothing to track.
  auto engine = SharedEngine::get();
  if (!preferences_.trackingServicesNeeded()) {
    Log::info("Did not find any Tracking Events.");
    return;
  }
  Log::info("Restarting tracking");
  // Location is enabled before foreground tracking starts, since tracking builds on it.
  engine->enableLocationIfPossible();
  engine->startForegroundTracking();
}

void AppDelegate::applicationDidReceiveMemoryWarning(platform::Application& /*application*/) {
  Log::warning("Low memory event received from OS in UIApplicationDelegate.");
}

bool AppDelegate::openURL(platform::Application& /*application*/, const std::string& url) {
  auto flow = authorizationFlowManagerDelegate();
  // False tells the caller that the URL was not taken. This also covers a flow that has ended,
  // because only a weak pointer to it is kept.
  if (!flow) return false;
  return flow->resumeExternalUserAgentFlowWithURL(url);
}

void AppDelegate::didRegisterForRemoteNotificationsWithDeviceToken(platform::Application& /*application*/,
                                                                   const std::string& deviceToken) {
  notifications_.didRegisterForRemoteNotificationsWithDeviceToken(deviceToken);
}

void AppDelegate::didFailToRegisterForRemoteNotificationsWithError(platform::Application& /*application*/,
                                                                   const Error& error) {
  notifications_.didFailToRegisterForRemoteNotificationsWithError(error);
}

void AppDelegate::didReceiveRemoteNotification(platform::Application& /*application*/, const nlohmann::json& payload,
                                               platform::FetchCompletionHandler completionHandler) {
  if (!payload.is_object()) return;
  auto type = payload.find("type");
  if (type == payload.end() || !type->is_string() || type->get_ref<const std::string&>() != kAreaUpdatePushType) {
    return;
  }
  Log::info("Received silent push: " + shownJson(payload));
  // Stays empty when the push has no "aois" key, which the engine can tell from an empty text. So
  // {"type": "aoi-update"} passes nullopt, "aois": "" passes an empty text, and "aois": null is
  // refused below.
  std::optional<std::string> areas;
  if (auto found = payload.find("aois"); found != payload.end()) {
    if (!found->is_string()) {
      // Read as no list at all, a malformed (or null) update would remove
      // every stored area; an update that means "none" sends an empty text.
      Log::error("Silent push ignored: its \"aois\" is not a text.");
      if (completionHandler) completionHandler(platform::BackgroundFetchResult::Failed);
      return;
    }
    areas = found->get<std::string>();
  }
  // The engine gets the completion handler along with the areas, so the result of the fetch is
  // reported from there and not here.
  SharedEngine::get()->updateAOIsWithPushData(areas, completionHandler);
}

void AppDelegate::didReceiveNotificationResponse(platform::UserNotificationCenter& /*center*/,
                                                 const platform::NotificationResponse& response,
                                                 std::function<void()> completionHandler) {
  // exchange sets the flag and returns its old value in one step, so only the first response since
  // the start can become the launch notification. Later ones reach the script through the module's
  // event alone.
  if (hasReceivedInitialNotification_.exchange(true)) {
    Log::info("APPDELEGATE: initial notification is set, ignoring user's response");
  } else {
    Log::info("APPDELEGATE: didReceiveNotificationResponse: withCompletionHandler " +
              shownJson(response.notification.userInfo));
    notifications_.setLaunchNotification(response.notification);
  }
  // Called in both cases, because the module waits for this receiver's part before it completes
  // the response for the platform.
  if (completionHandler) completionHandler();
}

void AppDelegate::setAuthorizationFlowManagerDelegate(std::weak_ptr<platform::ExternalUserAgentFlow> delegate) {
  std::lock_guard lock(mutex_);
  authorizationFlowManagerDelegate_ = std::move(delegate);
}

std::shared_ptr<platform::ExternalUserAgentFlow> AppDelegate::authorizationFlowManagerDelegate() const {
  std::lock_guard lock(mutex_);
  // The strong pointer keeps the flow alive while the caller uses it, and is null once the flow's
  // owner has let it go.
  return authorizationFlowManagerDelegate_.lock();
}

std::shared_ptr<platform::DesktopPlugin> AppDelegate::macPlugin() const {
  std::lock_guard lock(mutex_);
  return macPlugin_;
}

std::vector<std::string> AppDelegate::launchArguments() const {
  std::lock_guard lock(mutex_);
  return launchArguments_;
}

}  // namespace klaxo
