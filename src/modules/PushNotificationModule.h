#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/Error.h"
#include "platform/NotificationRelay.h"
#include "platform/UserNotificationCenter.h"
#include "platform/script/ScriptModule.h"

namespace klaxo {
namespace platform {
class Application;
class Queue;
}  // namespace platform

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
class PushNotificationModule : public platform::ScriptModule,
                               public platform::UserNotificationCenterDelegate,
                               public platform::NotificationRelay {
 public:
  static std::string moduleName() { return "PushNotifications"; }
  static std::shared_ptr<PushNotificationModule> shared();
  // The composition root installs the one it built (or none).
  static void setShared(std::shared_ptr<PushNotificationModule> module);

  // The services outlive the module.
  PushNotificationModule(platform::UserNotificationCenter& center, platform::Application& application,
                         platform::Queue& mainQueue);

  // Makes the module the notification centre's delegate.
  void startMonitoring() override;
  bool isMonitoring() const;
  // receiver also hears the centre's callbacks (held weakly).
  void addNativeDelegate(std::weak_ptr<platform::UserNotificationCenterDelegate> receiver) override;
  std::size_t nativeDelegateCount();

  void didRegisterForRemoteNotificationsWithDeviceToken(const std::string& deviceToken) override;
  void didFailToRegisterForRemoteNotificationsWithError(const Error& error) override;

  // A notification in the form the script receives: "identifier", "title",
  // "body", "userInfo" (the payload that came with it) and whether the user
  // opened it.
  static nlohmann::json payloadFromNotification(const platform::NotificationContent& notification,
                                                bool userInteraction);
  void setInitialNotification(nlohmann::json payload);
  // The notification the user opened becomes the initial one.
  void setLaunchNotification(const platform::NotificationContent& opened) override;
  std::optional<nlohmann::json> initialNotification() const;

  std::vector<std::string> supportedEvents() const override;
  void didReceiveNotificationResponse(platform::UserNotificationCenter& center,
                                      const platform::NotificationResponse& response,
                                      std::function<void()> completionHandler) override;
  void willPresentNotification(
      platform::UserNotificationCenter& center, const platform::NotificationContent& notification,
      std::function<void(platform::NotificationPresentationOptions)> completionHandler) override;

 private:
  void exportMethods();
  void requestPermissions(const nlohmann::json& options, const platform::Resolve& resolve);
  std::vector<std::shared_ptr<platform::UserNotificationCenterDelegate>> nativeDelegates();

  platform::UserNotificationCenter& center_;
  platform::Application& application_;
  platform::Queue& mainQueue_;
  mutable std::mutex mutex_;
  bool monitoring_ = false;
  std::vector<std::weak_ptr<platform::UserNotificationCenterDelegate>> nativeDelegates_;
  std::optional<nlohmann::json> initialNotification_;
};

}  // namespace klaxo
