#pragma once

#include <memory>
#include <string>

#include "base/Error.h"
#include "platform/UserNotificationCenter.h"

namespace klaxo::platform {

// What the application delegate hands the script's notifications module: it
// starts monitoring the notification centre, lets native receivers hear the
// centre too, passes on the push token or the failure to get one, and the
// notification the user opened to launch the application.
class NotificationRelay {
 public:
  virtual ~NotificationRelay() = default;

  virtual void startMonitoring() = 0;
  // receiver also hears the centre's callbacks (held weakly).
  virtual void addNativeDelegate(std::weak_ptr<UserNotificationCenterDelegate> receiver) = 0;
  virtual void didRegisterForRemoteNotificationsWithDeviceToken(const std::string& deviceToken) = 0;
  virtual void didFailToRegisterForRemoteNotificationsWithError(const Error& error) = 0;
  virtual void setLaunchNotification(const NotificationContent& opened) = 0;
};

}  // namespace klaxo::platform
