/*
 * Connects the platform's notifications to the script: it asks for permission, reports tokens and
 * registration errors, and turns notifications into script events. After startMonitoring() the
 * notification centre calls this module, which passes a user's response to the living native
 * receivers first, then sends the event, and completes once all of them are done. The application
 * delegate supplies the token, the errors and the launch notification, which the script fetches
 * with getInitialNotification. One mutex guards the monitoring flag, the receiver list and the
 * initial notification, and it is released before any outside code is called.
 */
#include "modules/PushNotificationModule.h"

#include <atomic>

#include "base/SharedInstance.h"
#include "platform/Application.h"
#include "platform/Env.h"
#include "platform/logging/Logging.h"

namespace klaxo {

using platform::Application;
using platform::ArgumentKind;
using platform::Env;
using platform::MethodQueue;
using platform::NotificationAuthorizationOptions;
using platform::NotificationContent;
using platform::NotificationPresentationOptions;
using platform::NotificationResponse;
using platform::Queue;
using platform::Reject;
using platform::Resolve;
using platform::UserNotificationCenter;
using platform::UserNotificationCenterDelegate;

namespace {

constexpr const char* kNotificationEvent = "notification";
constexpr const char* kRegisteredEvent = "remoteNotificationsRegistered";
constexpr const char* kRegistrationErrorEvent = "remoteNotificationRegistrationError";

// n callbacks sharing one completion: it runs once every one of them has
// been called (a callback called twice counts once), so the platform's
// completion runs exactly once whoever else takes part.
std::vector<std::function<void()>> splitCompletion(std::size_t count, std::function<void()> completion) {
  // Held by shared_ptr in each part, so the count and the completion live until the last part is
  // gone, however late a receiver calls back.
  struct Shared {
    std::mutex mutex;
    std::size_t remaining = 0;
    std::function<void()> completion;
  };
  auto shared = std::make_shared<Shared>();
  // A count of 0 would give no parts, and the completion would never run. The caller here passes
  // the number of receivers plus one.
  shared->remaining = count;
  shared->completion = std::move(completion);
  std::vector<std::function<void()>> parts;
  for (std::size_t i = 0; i < count; ++i) {
    // Each part has its own called flag next to the shared count. With three parts, calling the
    // first one twice takes remaining from 3 to 2, not to 1, so the completion still waits for the
    // other two.
    parts.emplace_back([shared, called = std::make_shared<std::atomic<bool>>(false)] {
      if (called->exchange(true)) return;
      std::function<void()> done;
      {
        std::lock_guard lock(shared->mutex);
        if (--shared->remaining == 0) done = std::move(shared->completion);
      }
      // Runs after the lock is released, so a completion that takes long or calls another part
      // does not block on the mutex.
      if (done) done();
    });
  }
  return parts;
}

bool flag(const nlohmann::json& options, const char* key) {
  auto found = options.find(key);
  // A missing key means yes, but a value that is present must be true: {"sound": false} asks for
  // alert and badge only, and {"sound": null} does the same. Null options have no keys at all, so
  // they ask for all three.
  return found == options.end() || (found->is_boolean() && found->get<bool>());
}

SharedInstance<PushNotificationModule>& sharedModule() {
  static SharedInstance<PushNotificationModule> instance([]() -> std::shared_ptr<PushNotificationModule> {
    // A script host without an application (a bare script run) has no push notifications.
    auto env = Env::installed();
    // All three services are needed to build the module, so the checks come before they are
    // dereferenced below.
    if (!env || !env->userNotificationCenter || !env->application || !env->scheduler) return nullptr;
    return std::make_shared<PushNotificationModule>(*env->userNotificationCenter, *env->application,
                                                    env->scheduler->mainQueue());
  });
  return instance;
}

}  // namespace

std::shared_ptr<PushNotificationModule> PushNotificationModule::shared() { return sharedModule().get(); }

void PushNotificationModule::setShared(std::shared_ptr<PushNotificationModule> module) {
  sharedModule().set(std::move(module));
}

PushNotificationModule::PushNotificationModule(UserNotificationCenter& center, Application& application,
                                               Queue& mainQueue)
    : center_(center), application_(application), mainQueue_(mainQueue) {
  // shared_from_this() cannot be used during construction, so the exported lambdas hold a plain
  // this. requestPermissions takes a strong reference later, when it is called.
  exportMethods();
}

void PushNotificationModule::exportMethods() {
  exportMethod("getInitialNotification", {}, [this](const nlohmann::json&, const Resolve& resolve, const Reject&) {
    // Reading does not clear the value, so the script gets the same notification again until
    // another one is set.
    auto initial = initialNotification();
    resolve(initial ? *initial : nlohmann::json(nullptr));
  });
  exportMethod(
      "requestPermissions",
      {.arguments = {{"permissions", ArgumentKind::ObjectOrNull}},
       .queue = MethodQueue::Main,
       .refuse = platform::invalidArgument("The permissions must be an object of alert, badge and sound flags.")},
      [this](const nlohmann::json& arguments, const Resolve& resolve, const Reject&) {
        requestPermissions(arguments[0], resolve);
      });
  exportMethod("getApplicationIconBadgeNumber", {},
               [this](const nlohmann::json&, const Resolve& resolve, const Reject&) {
                 resolve(application_.applicationIconBadgeNumber());
               });
  exportMethod("setApplicationIconBadgeNumber",
               {.arguments = {{"number", ArgumentKind::Count}},
                .refuse = platform::invalidArgument("The badge number must be a whole number of 0 or more.")},
               [this](const nlohmann::json& arguments, const Resolve& resolve, const Reject&) {
                 application_.setApplicationIconBadgeNumber(static_cast<long>(arguments[0].get<long long>()));
                 resolve(true);
               });
}

// Asks for the permission, then for a push token (which arrives through the
// application delegate as "remoteNotificationsRegistered").
void PushNotificationModule::requestPermissions(const nlohmann::json& options, const Resolve& resolve) {
  NotificationAuthorizationOptions asked{
      .alert = flag(options, "alert"), .sound = flag(options, "sound"), .badge = flag(options, "badge")};
  // The user may take a long time to answer, so the callback holds a strong reference that keeps
  // the module alive until then.
  auto self = std::static_pointer_cast<PushNotificationModule>(shared_from_this());
  center_.requestAuthorization(asked, [self, asked, resolve](bool granted, std::optional<Error> error) {
    if (error) Log::error("Notification permission request failed: " + error->description);
    const bool allowed = granted && !error;
    // The authorization callback may arrive on another thread, so the registration is posted to
    // the main queue. The promise does not wait for the token.
    if (allowed) self->mainQueue_.post([self] { self->application_.registerForRemoteNotifications(); });
    // Reports what was both asked for and granted. If {"badge": false} was asked and the user
    // agrees, the script gets alert true, badge false and sound true; a refusal or an error makes
    // all three false.
    resolve({{"alert", allowed && asked.alert}, {"badge", allowed && asked.badge}, {"sound", allowed && asked.sound}});
  });
}

void PushNotificationModule::startMonitoring() {
  {
    std::lock_guard lock(mutex_);
    monitoring_ = true;
  }
  // Called outside the lock, so a centre that calls back at once can still enter the module. The
  // module must already be owned by a shared_ptr, or shared_from_this() throws.
  center_.setDelegate(std::static_pointer_cast<PushNotificationModule>(shared_from_this()));
}

bool PushNotificationModule::isMonitoring() const {
  std::lock_guard lock(mutex_);
  return monitoring_;
}

void PushNotificationModule::addNativeDelegate(std::weak_ptr<UserNotificationCenterDelegate> receiver) {
  std::lock_guard lock(mutex_);
  // Duplicates are not filtered: a receiver added twice is called twice for each response.
  nativeDelegates_.push_back(std::move(receiver));
}

std::size_t PushNotificationModule::nativeDelegateCount() { return nativeDelegates().size(); }

std::vector<std::shared_ptr<UserNotificationCenterDelegate>> PushNotificationModule::nativeDelegates() {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<UserNotificationCenterDelegate>> alive;
  // Locks and prunes in one pass: expired receivers leave the list, and living ones are returned
  // as strong pointers in the order they joined. The caller can then use them without the mutex,
  // and none can die during the call.
  std::erase_if(nativeDelegates_, [&alive](const auto& weak) {
    auto receiver = weak.lock();
    if (!receiver) return true;
    alive.push_back(std::move(receiver));
    return false;
  });
  return alive;
}

void PushNotificationModule::didRegisterForRemoteNotificationsWithDeviceToken(const std::string& deviceToken) {
  sendEvent(kRegisteredEvent, {{"deviceToken", deviceToken}});
}

void PushNotificationModule::didFailToRegisterForRemoteNotificationsWithError(const Error& error) {
  sendEvent(kRegistrationErrorEvent,
            {{"message", error.description}, {"code", error.code}, {"details", error.userInfo}});
}

nlohmann::json PushNotificationModule::payloadFromNotification(const NotificationContent& notification,
                                                               bool userInteraction) {
  // A userInfo that is not an object becomes {}, so the script can look up keys in it without a
  // check.
  return {{"identifier", notification.identifier},
          {"title", notification.title},
          {"body", notification.body},
          {"userInfo", notification.userInfo.is_object() ? notification.userInfo : nlohmann::json::object()},
          {"userInteraction", userInteraction}};
}

void PushNotificationModule::setInitialNotification(nlohmann::json payload) {
  std::lock_guard lock(mutex_);
  initialNotification_ = std::move(payload);
}

void PushNotificationModule::setLaunchNotification(const NotificationContent& opened) {
  setInitialNotification(payloadFromNotification(opened, true));
}

std::optional<nlohmann::json> PushNotificationModule::initialNotification() const {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, so a later setInitialNotification cannot change what the
  // caller holds.
  return initialNotification_;
}

std::vector<std::string> PushNotificationModule::supportedEvents() const {
  return {kNotificationEvent, kRegisteredEvent, kRegistrationErrorEvent};
}

void PushNotificationModule::didReceiveNotificationResponse(UserNotificationCenter& center,
                                                            const NotificationResponse& response,
                                                            std::function<void()> completionHandler) {
  auto receivers = nativeDelegates();
  // One part for each receiver and one for the module itself. The extra part keeps parts.back()
  // valid when there are no receivers.
  auto parts = splitCompletion(receivers.size() + 1, std::move(completionHandler));
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    receivers[i]->didReceiveNotificationResponse(center, response, parts[i]);
  }
  // Sent after the receivers were called, so an initial notification that one of them sets during
  // its call is in place before the script hears the event.
  sendEvent(kNotificationEvent, payloadFromNotification(response.notification, true));
  // The module's own share is given up last, so the completion cannot run before the event was
  // sent, even if every receiver finished at once.
  parts.back()();
}

void PushNotificationModule::willPresentNotification(
    UserNotificationCenter& /*center*/, const NotificationContent& notification,
    std::function<void(NotificationPresentationOptions)> completionHandler) {
  // The notification arrived without being opened, so userInteraction is false here, and true for
  // a response.
  sendEvent(kNotificationEvent, payloadFromNotification(notification, false));
  completionHandler(NotificationPresentationOptions{});
}

KLAXO_REGISTER_SCRIPT_MODULE_SHARED(PushNotificationModule)

}  // namespace klaxo
