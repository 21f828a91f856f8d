#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/UserNotificationCenter.h"

namespace klaxo::platform::fake {

// Records the requests; they never fire. A test can make adding fail.
class RecordingUserNotificationCenter : public UserNotificationCenter {
 public:
  void removeAllPendingNotificationRequests() override {
    ++removeAllCount;
    pending.clear();
  }
  void addNotificationRequest(NotificationRequest request, Completion completion) override {
    added.push_back(request);
    if (!failure) pending.push_back(std::move(request));
    if (completion) completion(failure);
  }

  // Every request added, in order.
  std::vector<NotificationRequest> added;
  // The requests still pending.
  std::vector<NotificationRequest> pending;
  int removeAllCount = 0;
  // When set, adding fails with this description.
  std::optional<std::string> failure;
};

}  // namespace klaxo::platform::fake
