#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Scheduler.h"
#include "platform/UserNotificationCenter.h"
#include "platform/linux/dbus/DesktopNotifications.h"

namespace klaxo::platform::linux_adapter {

// Local notifications of the desktop: each request is a timer on the main
// queue; when it fires the notification is logged and handed to the desktop's
// notification server (show), critical ones as urgent. A click on one comes
// back through respond() and reaches the responder as the platform's
// notification response, with the notification's payload.
class DesktopUserNotificationCenter : public UserNotificationCenter {
 public:
  using Show = std::function<void(dbus::DesktopNotification)>;
  using Responder = std::function<void(const NotificationResponse& response)>;

  // The key prefix of the desktop notifications this centre shows.
  static constexpr const char* kKeyPrefix = "notification:";

  // Without show, notifications are logged only (no desktop session).
  explicit DesktopUserNotificationCenter(Scheduler& scheduler, Show show = {})
      : scheduler_(scheduler), show_(std::move(show)) {}
  ~DesktopUserNotificationCenter() override;

  void removeAllPendingNotificationRequests() override;
  void addNotificationRequest(NotificationRequest request, Completion completion) override;

  // Main queue.
  void setResponder(Responder responder) { responder_ = std::move(responder); }
  // The person clicked the desktop notification key (or chose action); main
  // queue. Keys of other notifications are ignored.
  void respond(const std::string& key, const std::string& action);

 private:
  void deliver(const NotificationRequest& request);

  Scheduler& scheduler_;
  Show show_;
  Responder responder_;
  std::mutex mutex_;
  std::map<std::string, DelayedTask> pending_;
  // What was shown, by identifier, for the responses (main queue only).
  std::map<std::string, NotificationContent> shown_;
  std::deque<std::string> shownOrder_;
};

}  // namespace klaxo::platform::linux_adapter
