/*
 * Puts a permission layer in front of another notification center. Requests for authorization are
 * settled from the policy or an earlier decision, or else wait for one shared prompt whose buttons
 * lead to answerPrompt. Incoming notifications go through the delegate when the application is
 * active and end in show, which forwards them to the inner center only if permission stands. The
 * mutex guards policy, decision and waiting list, and completions run after it is released.
 * Scheduled requests pass straight through without a permission check here.
 */
#include "platform/sim/SimulatedNotificationCenter.h"

#include "platform/logging/Logging.h"

namespace klaxo::platform::sim {

SimulatedNotificationCenter::SimulatedNotificationCenter(std::shared_ptr<UserNotificationCenter> inner,
                                                         Application& application, Queue& mainQueue,
                                                         PromptButtons buttons)
    : inner_(std::move(inner)), application_(application), mainQueue_(mainQueue), buttons_(std::move(buttons)) {}

void SimulatedNotificationCenter::removeAllPendingNotificationRequests() {
  inner_->removeAllPendingNotificationRequests();
}

void SimulatedNotificationCenter::addNotificationRequest(NotificationRequest request, Completion completion) {
  inner_->addNotificationRequest(std::move(request), std::move(completion));
}

std::optional<SimulatedNotificationCenter::Policy> SimulatedNotificationCenter::parsePolicy(const std::string& text) {
  if (text == "allow") return Policy::Allow;
  if (text == "deny") return Policy::Deny;
  if (text == "ask") return Policy::Ask;
  return std::nullopt;
}

void SimulatedNotificationCenter::setPolicy(Policy policy) {
  std::lock_guard lock(mutex_);
  policy_ = policy;
  // Changing the policy discards an earlier answer. Ask leaves the decision empty, so the next
  // request prompts again; Allow and Deny fill it at once.
  decision_.reset();
  if (policy != Policy::Ask) decision_ = policy == Policy::Allow;
}

std::string SimulatedNotificationCenter::authorizationStatus() const {
  std::lock_guard lock(mutex_);
  if (!decision_ && policy_ == Policy::Ask) return "notDetermined";
  // The fallback serves a policy of Allow or Deny for which no decision has been stored.
  return decision_.value_or(policy_ == Policy::Allow) ? "allowed" : "denied";
}

void SimulatedNotificationCenter::requestAuthorization(NotificationAuthorizationOptions /*options*/,
                                                       AuthorizationCompletion completion) {
  std::optional<bool> answer;
  bool prompt = false;
  {
    std::lock_guard lock(mutex_);
    if (policy_ != Policy::Ask) {
      answer = policy_ == Policy::Allow;
    } else if (decision_) {
      answer = decision_;
    } else {
      // The completion is moved only in this branch, where answer stays empty, so the direct call
      // below still has a valid one in the other two.
      waiting_.push_back(std::move(completion));
      // Only the first waiting request raises the alert. If three arrive before the answer, one
      // prompt appears and all three completions get its result.
      prompt = !prompting_;
      prompting_ = true;
    }
  }
  if (answer) {
    completion(*answer, std::nullopt);
    return;
  }
  if (!prompt) return;
  Alert alert{.title = "Allow notifications?",
              .message = "Klaxo would like to send you notifications: alerts, sounds and badges.",
              .actions = {}};
  // The centre lives as long as the application that holds the alert.
  alert.actions.push_back({buttons_.deny, [this] { answerPrompt(false); }});
  alert.actions.push_back({buttons_.allow, [this] { answerPrompt(true); }});
  // Posted so that the alert is presented on the main queue, whichever thread asked.
  mainQueue_.post([this, alert = std::move(alert)]() mutable {
    if (!application_.presentAlert(std::move(alert))) {
      Log::info("Notification permission prompt not shown (no window); the permission stays undecided.");
      answerPrompt(false);
    }
  });
}

void SimulatedNotificationCenter::answerPrompt(bool allowed) {
  std::vector<AuthorizationCompletion> waiting;
  {
    std::lock_guard lock(mutex_);
    prompting_ = false;
    // Swapping empties the list under the lock and lets the completions run outside it; one that
    // requests authorization again does not deadlock.
    waiting.swap(waiting_);
    // If the policy was changed to Allow or Deny while the prompt was open, that decision stands
    // and the button does not overwrite it.
    if (policy_ == Policy::Ask) decision_ = allowed;
  }
  for (auto& completion : waiting) completion(allowed, std::nullopt);
}

void SimulatedNotificationCenter::presentNotification(const NotificationContent& notification) {
  auto receiver = delegate();
  // The delegate is consulted only while the application is active; in other states, or with no
  // delegate, the notification goes directly to show.
  if (!receiver || application_.applicationState() != ApplicationState::Active) {
    show(notification);
    return;
  }
  // The delegate decides through this callback, and without the banner option nothing is shown.
  // The notification is captured by value because the callback may run after this method has
  // returned.
  receiver->willPresentNotification(*this, notification, [this, notification](NotificationPresentationOptions shown) {
    if (shown.banner) show(notification);
  });
}

bool SimulatedNotificationCenter::deliverResponse(const NotificationResponse& response,
                                                  std::function<void()> completion) {
  auto receiver = delegate();
  if (!receiver) return false;
  receiver->didReceiveNotificationResponse(*this, response, std::move(completion));
  return true;
}

void SimulatedNotificationCenter::show(const NotificationContent& notification) {
  // Permission is read at the moment of showing, so a change made while the delegate was deciding
  // still counts.
  if (authorizationStatus() != "allowed") {
    Log::info("Notification not shown (not allowed): " + notification.title);
    return;
  }
  NotificationRequest request{.identifier = notification.identifier,
                              .title = notification.title,
                              .body = notification.body,
                              .timeInterval = Seconds(0),
                              .repeats = false,
                              .userInfo = notification.userInfo,
                              // A visible push is one of the service's urgent messages.
                              .interruptionLevel = InterruptionLevel::Critical};
  inner_->addNotificationRequest(std::move(request), [](const std::optional<std::string>& error) {
    if (error) Log::error("Notification not shown: " + *error);
  });
}

}  // namespace klaxo::platform::sim
