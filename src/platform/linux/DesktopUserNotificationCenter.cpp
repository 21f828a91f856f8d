/*
 * Keeps one delayed task per notification identifier and, when it fires, logs the notification and
 * passes it to the desktop. What was shown is remembered by identifier, so that a later click,
 * which carries only a key and an action, can be matched to its full content. The mutex guards the
 * pending tasks alone; the remembered content belongs to the main queue.
 */
#include "platform/linux/DesktopUserNotificationCenter.h"

#include <algorithm>

#include "platform/logging/Logging.h"

namespace klaxo::platform::linux_adapter {
namespace {

// Notifications remembered for their clicks; the desktop keeps as many.
constexpr std::size_t kShownKept = 32;
constexpr const char* kOpenAction = "default";

}  // namespace

// Pending tasks capture this, so they are cancelled before the members go.
DesktopUserNotificationCenter::~DesktopUserNotificationCenter() { removeAllPendingNotificationRequests(); }

void DesktopUserNotificationCenter::removeAllPendingNotificationRequests() {
  std::lock_guard lock(mutex_);
  for (auto& [identifier, task] : pending_) task.cancel();
  pending_.clear();
}

void DesktopUserNotificationCenter::addNotificationRequest(NotificationRequest request, Completion completion) {
  Queue& main = scheduler_.mainQueue();
  // Identifier and delay are copied out first, because the request is moved into the task.
  const std::string identifier = request.identifier;
  const Seconds delay = request.timeInterval;
  auto task = main.postDelayed(delay, [this, request = std::move(request)] {
    {
      std::lock_guard lock(mutex_);
      pending_.erase(request.identifier);
    }
    deliver(request);
  });
  {
    std::lock_guard lock(mutex_);
    auto found = pending_.find(identifier);
    // A second request with the same identifier replaces the one still waiting.
    if (found != pending_.end()) found->second.cancel();
    pending_[identifier] = task;
  }
  // Reports that the request was accepted, without waiting for the delay or for anything to be
  // shown.
  if (completion) main.post([completion = std::move(completion)] { completion(std::nullopt); });
}

void DesktopUserNotificationCenter::deliver(const NotificationRequest& request) {
  Log::info("Local notification " + request.identifier + ": " + request.title + " - " + request.body);
  if (!show_) return;
  // Dropping the old position keeps each identifier in the order once and makes a repeat the
  // newest. With a duplicate left in, trimming the older entry would erase content still in use. A
  // 33rd distinct identifier pushes out the oldest.
  std::erase(shownOrder_, request.identifier);
  shownOrder_.push_back(request.identifier);
  shown_[request.identifier] = NotificationContent{request.identifier, request.title, request.body, request.userInfo};
  while (shownOrder_.size() > kShownKept) {
    shown_.erase(shownOrder_.front());
    shownOrder_.pop_front();
  }
  show_(dbus::DesktopNotification{.key = kKeyPrefix + request.identifier,
                                  .title = request.title,
                                  .body = request.body,
                                  .actions = {{kOpenAction, "Open"}},
                                  .withoutActions = {},
                                  .urgent = request.interruptionLevel == InterruptionLevel::Critical,
                                  .resident = false});
}

void DesktopUserNotificationCenter::respond(const std::string& key, const std::string& action) {
  const std::string prefix = kKeyPrefix;
  // Tests for the prefix at position 0 only; "notification:a" then looks up "a".
  if (key.rfind(prefix, 0) != 0) return;
  auto found = shown_.find(key.substr(prefix.size()));
  if (found == shown_.end() || !responder_) return;
  NotificationResponse response{
      .notification = found->second,
      .actionIdentifier = action == kOpenAction ? NotificationResponse::kDefaultActionIdentifier : action};
  responder_(response);
}

}  // namespace klaxo::platform::linux_adapter
