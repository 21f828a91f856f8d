#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Scheduler.h"
#include "platform/UserNotificationCenter.h"

namespace klaxo::platform::linux_adapter {

// Local notifications of the desktop: each request is a timer on the main
// queue; when it fires the notification is logged and, when a desktop
// session offers `notify-send`, shown through it (started without a shell,
// one at a time on a serial queue of its own, and stopped when it takes
// longer than notifySendLimit, so a desktop that never answers holds at most
// one background thread for that long).
class DesktopUserNotificationCenter : public UserNotificationCenter {
 public:
  explicit DesktopUserNotificationCenter(Scheduler& scheduler,
                                         std::chrono::milliseconds notifySendLimit = std::chrono::seconds(10))
      : scheduler_(scheduler),
        notifySendQueue_(scheduler.makeSerialQueue("notify-send")),
        notifySendLimit_(notifySendLimit) {}
  ~DesktopUserNotificationCenter() override;

  void removeAllPendingNotificationRequests() override;
  void addNotificationRequest(NotificationRequest request, Completion completion) override;

 private:
  void deliver(const NotificationRequest& request);

  Scheduler& scheduler_;
  std::shared_ptr<Queue> notifySendQueue_;
  std::chrono::milliseconds notifySendLimit_;
  std::mutex mutex_;
  std::map<std::string, DelayedTask> pending_;
};

}  // namespace klaxo::platform::linux_adapter
