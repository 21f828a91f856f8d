#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Application.h"
#include "platform/Scheduler.h"
#include "platform/UserNotificationCenter.h"

namespace klaxo::platform::sim {

// The user-notification centre as the simulator drives it. Local
// notifications go to the desktop's centre (inner). The permission follows
// the policy `klaxo ctl notifications allow|deny|ask` sets: allowed by
// default (desktop notifications need none); with "ask" the first request
// shows a prompt as an alert, answered like any other, and its answer stands
// for later requests. Remote notifications and opened notifications reach
// the centre's delegate as the platform would hand them over.
class SimulatedNotificationCenter : public UserNotificationCenter {
 public:
  enum class Policy { Allow, Deny, Ask };
  struct PromptButtons {
    std::string deny;
    std::string allow;
  };

  // The services outlive the centre.
  SimulatedNotificationCenter(std::shared_ptr<UserNotificationCenter> inner, Application& application, Queue& mainQueue,
                              PromptButtons buttons);

  void removeAllPendingNotificationRequests() override;
  void addNotificationRequest(NotificationRequest request, Completion completion) override;
  void requestAuthorization(NotificationAuthorizationOptions options, AuthorizationCompletion completion) override;

  // A new policy; "ask" forgets the earlier answer, so the next request asks.
  void setPolicy(Policy policy);
  // "allowed", "denied" or "notDetermined".
  std::string authorizationStatus() const;
  static std::optional<Policy> parsePolicy(const std::string& text);

  // A push with something to show: the delegate may present it while the
  // application is active; otherwise (or as it answers) it is shown on the
  // desktop when the permission allows.
  void presentNotification(const NotificationContent& notification);
  // The user opened a notification; false when there is no delegate.
  bool deliverResponse(const NotificationResponse& response, std::function<void()> completion);

 private:
  void answerPrompt(bool allowed);
  void show(const NotificationContent& notification);

  std::shared_ptr<UserNotificationCenter> inner_;
  Application& application_;
  Queue& mainQueue_;
  PromptButtons buttons_;
  mutable std::mutex mutex_;
  Policy policy_ = Policy::Allow;
  std::optional<bool> decision_;
  bool prompting_ = false;
  std::vector<AuthorizationCompletion> waiting_;
};

}  // namespace klaxo::platform::sim
