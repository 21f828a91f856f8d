#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/Error.h"
#include "platform/UserNotificationCenter.h"
#include "platform/script/ScriptModule.h"

namespace klaxo::platform {

class Application;
class Queue;

// The script host's push-notification module ("PushNotifications"). While
// monitoring it is the notification centre's delegate: it tells the script
// about notifications ("notification") and forwards the centre's callbacks
// to the native receivers that joined it. The application delegate hands it
// the push token ("remoteNotificationsRegistered") and registration errors
// ("remoteNotificationRegistrationError"), and sets the initial notification
// the script reads with getInitialNotification(). One shared instance: the
// script host's module and the one the application talks to are the same.
// Thread safety: main queue, except the script's calls (module queue) and
// the initial notification (any thread).
class PushNotificationModule : public ScriptModule, public UserNotificationCenterDelegate {
 public:
  static std::string moduleName() { return "PushNotifications"; }
  static std::shared_ptr<PushNotificationModule> shared();
  // The composition root installs the one it built (or none).
  static void setShared(std::shared_ptr<PushNotificationModule> module);

  // The services outlive the module.
  PushNotificationModule(UserNotificationCenter& center, Application& application, Queue& mainQueue);

  // Makes the module the notification centre's delegate.
  void startMonitoring();
  bool isMonitoring() const;
  // receiver also hears the centre's callbacks (held weakly).
  void addNativeDelegate(std::weak_ptr<UserNotificationCenterDelegate> receiver);
  std::size_t nativeDelegateCount();

  void didRegisterForRemoteNotificationsWithDeviceToken(const std::string& deviceToken);
  void didFailToRegisterForRemoteNotificationsWithError(const Error& error);

  // A notification in the form the script receives: "identifier", "title",
  // "body", "userInfo" (the payload that came with it) and whether the user
  // opened it.
  static nlohmann::json payloadFromNotification(const NotificationContent& notification, bool userInteraction);
  void setInitialNotification(nlohmann::json payload);
  std::optional<nlohmann::json> initialNotification() const;

  std::vector<std::string> supportedEvents() const override;
  void didReceiveNotificationResponse(UserNotificationCenter& center, const NotificationResponse& response,
                                      std::function<void()> completionHandler) override;
  void willPresentNotification(UserNotificationCenter& center, const NotificationContent& notification,
                               std::function<void(NotificationPresentationOptions)> completionHandler) override;

 private:
  void exportMethods();
  void requestPermissions(const nlohmann::json& options, const Resolve& resolve);
  std::vector<std::shared_ptr<UserNotificationCenterDelegate>> nativeDelegates();

  UserNotificationCenter& center_;
  Application& application_;
  Queue& mainQueue_;
  mutable std::mutex mutex_;
  bool monitoring_ = false;
  std::vector<std::weak_ptr<UserNotificationCenterDelegate>> nativeDelegates_;
  std::optional<nlohmann::json> initialNotification_;
};

}  // namespace klaxo::platform
