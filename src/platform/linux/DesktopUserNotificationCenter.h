#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/Scheduler.h"
#include "platform/UserNotificationCenter.h"

namespace klaxo::platform::linux_adapter {

// Local notifications of the desktop: each request is a timer on the main
// queue; when it fires the notification is logged and, when a desktop
// session offers `notify-send`, shown through it (started on a background
// queue without a shell).
class DesktopUserNotificationCenter : public UserNotificationCenter {
 public:
  explicit DesktopUserNotificationCenter(Scheduler& scheduler) : scheduler_(scheduler) {}
  ~DesktopUserNotificationCenter() override;

  void removeAllPendingNotificationRequests() override;
  void addNotificationRequest(NotificationRequest request, Completion completion) override;

 private:
  void deliver(const NotificationRequest& request);

  Scheduler& scheduler_;
  std::mutex mutex_;
  std::map<std::string, DelayedTask> pending_;
};

}  // namespace klaxo::platform::linux_adapter
