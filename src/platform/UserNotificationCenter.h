#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/Error.h"
#include "platform/Clock.h"

namespace klaxo::platform {

// How strongly a notification asks for attention: critical ones (the
// service's urgent messages) show through do-not-disturb and stay until the
// person closes them.
enum class InterruptionLevel { Active, Critical };

// A local notification request: content and a one-time trigger after a time
// interval.
struct NotificationRequest {
  std::string identifier;
  std::string title;
  std::string body;
  Seconds timeInterval{0};
  bool repeats = false;
  nlohmann::json userInfo = nlohmann::json::object();
  InterruptionLevel interruptionLevel = InterruptionLevel::Active;
};

// A notification as delivered: its identifier, texts and the payload that
// came with it (userInfo, an object, may be empty).
struct NotificationContent {
  std::string identifier;
  std::string title;
  std::string body;
  nlohmann::json userInfo = nlohmann::json::object();
};

// The user opened a notification (or chose one of its actions).
struct NotificationResponse {
  static constexpr const char* kDefaultActionIdentifier = "com.apple.UNNotificationDefaultActionIdentifier";
  NotificationContent notification;
  std::string actionIdentifier = kDefaultActionIdentifier;
};

// What the user may be asked to allow.
struct NotificationAuthorizationOptions {
  bool alert = false;
  bool sound = false;
  bool badge = false;
};

// How a notification that arrives while the application is active is shown.
struct NotificationPresentationOptions {
  bool banner = true;
  bool sound = true;
  bool badge = true;
};

class UserNotificationCenter;

// Told about notifications the user opened and about notifications arriving
// while the application is active. Main queue; each completion is called once.
class UserNotificationCenterDelegate {
 public:
  virtual ~UserNotificationCenterDelegate() = default;
  virtual void didReceiveNotificationResponse(UserNotificationCenter& center, const NotificationResponse& response,
                                              std::function<void()> completionHandler) = 0;
  // An override may keep the handler, so it is passed by value.
  virtual void willPresentNotification(UserNotificationCenter& /*center*/, const NotificationContent& /*notification*/,
                                       std::function<void(NotificationPresentationOptions)>
                                           completionHandler) {  // NOLINT(performance-unnecessary-value-param)
    completionHandler(NotificationPresentationOptions{});
  }
};

// Stands in for the user-notification centre: local notifications, the
// notification permission and the delegate.
// Thread safety: call from the main queue; completions run on the main queue
// unless a method says otherwise.
class UserNotificationCenter {
 public:
  // None on success, otherwise a description of the failure.
  using Completion = std::function<void(std::optional<std::string> error)>;
  // granted, and the error of the request when there was one.
  using AuthorizationCompletion = std::function<void(bool granted, std::optional<Error> error)>;

  virtual ~UserNotificationCenter() = default;
  // Forgets every request that has not fired yet.
  virtual void removeAllPendingNotificationRequests() = 0;
  // Schedules request; a pending request with the same identifier is replaced.
  virtual void addNotificationRequest(NotificationRequest request, Completion completion) = 0;

  // Asks the user for the permission (or answers at once with the earlier
  // decision). The completion may run on any thread. Desktop notifications
  // need no permission, so it is granted unless a platform says otherwise.
  // NOLINTNEXTLINE(performance-unnecessary-value-param): an override may keep the completion.
  virtual void requestAuthorization(NotificationAuthorizationOptions /*options*/, AuthorizationCompletion completion) {
    completion(true, std::nullopt);
  }

  void setDelegate(std::weak_ptr<UserNotificationCenterDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<UserNotificationCenterDelegate> delegate() const { return delegate_.lock(); }

 private:
  std::weak_ptr<UserNotificationCenterDelegate> delegate_;
};

}  // namespace klaxo::platform
