#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/Clock.h"

namespace klaxo::platform {

// A local notification request: content and a one-time trigger after a time
// interval.
struct NotificationRequest {
  std::string identifier;
  std::string title;
  std::string body;
  Seconds timeInterval{0};
  bool repeats = false;
};

// Stands in for the user-notification centre's local notifications.
// Thread safety: call from the main queue; completions run on the main queue.
class UserNotificationCenter {
 public:
  // None on success, otherwise a description of the failure.
  using Completion = std::function<void(std::optional<std::string> error)>;

  virtual ~UserNotificationCenter() = default;
  // Forgets every request that has not fired yet.
  virtual void removeAllPendingNotificationRequests() = 0;
  // Schedules request; a pending request with the same identifier is replaced.
  virtual void addNotificationRequest(NotificationRequest request, Completion completion) = 0;
};

}  // namespace klaxo::platform
