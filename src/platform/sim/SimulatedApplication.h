#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Application.h"
#include "platform/ApplicationDelegate.h"
#include "platform/Scheduler.h"
#include "platform/memory/NotificationCenter.h"

namespace klaxo::platform::sim {

// The desktop application as the simulator drives it: its state changes
// (from `klaxo ctl app ...`) reach the delegate's lifecycle callbacks and
// post the desktop activation notifications on the main queue; pushes, push
// tokens, memory warnings and opened URLs reach the delegate as the platform
// would hand them over; the badge is kept for the status. An alert is logged and
// stays pending until it is answered (answerAlert) or, when an automatic
// answer is set, answered by that button on the main queue. Opened URLs are
// logged and remembered.
class SimulatedApplication : public BasicApplication {
 public:
  using State = ApplicationState;

  SimulatedApplication(Queue& mainQueue, NotificationCenter& center) : mainQueue_(mainQueue), center_(center) {}

  State state() const;
  ApplicationState applicationState() const override { return state(); }
  // Moves to state; leaving or entering the active state posts
  // "NSApplicationDidResignActiveNotification" / "...DidBecomeActive...".
  void setState(State state);

  // The platform's push registration: a token handed in by deliverPushToken
  // counts as registered, and asking again hands the same token over again.
  bool isRegisteredForRemoteNotifications() const override;
  void registerForRemoteNotifications() override;
  void deliverPushToken(const std::string& token);
  void deliverPushRegistrationError(const std::string& text);
  // The delegate's push and URL callbacks, called at once (main queue).
  // False when there is no delegate or it did not take the URL.
  bool deliverURL(const std::string& url);
  // False when there is no delegate to hand the payload to.
  bool deliverRemoteNotification(const nlohmann::json& payload, FetchCompletionHandler completion);
  void deliverMemoryWarning();

  bool presentAlert(Alert alert) override;
  bool openURL(const std::string& url) override;

  // Also told about alerts (main queue): a pending alert shown (its title,
  // message and buttons) and the pending alert answered, however it was.
  struct AlertMirror {
    std::function<void(const Alert& alert)> shown;
    std::function<void()> answered;
  };
  void setAlertMirror(AlertMirror mirror);

  // Without a key window alerts are not shown (the window exists from launch).
  void setHasKeyWindow(bool hasKeyWindow);
  // The button (by title) that answers every alert as soon as it is shown;
  // none leaves alerts pending.
  void setAutomaticAlertAnswer(std::optional<std::string> buttonTitle);
  // The alert waiting for an answer (title, message and button titles).
  std::optional<Alert> pendingAlert() const;
  // Presses a button of the pending alert: its handler runs on the main
  // queue. False when no alert is pending or it has no such button.
  bool answerAlert(std::size_t buttonIndex);
  bool answerAlert(const std::string& buttonTitle);
  std::vector<std::string> openedURLs() const;

  static const char* name(State state);
  static bool parse(const std::string& text, State& state);

 private:
  Queue& mainQueue_;
  NotificationCenter& center_;
  mutable std::mutex mutex_;
  State state_ = State::Active;
  bool hasKeyWindow_ = true;
  std::optional<std::string> automaticAnswer_;
  std::optional<Alert> pending_;
  AlertMirror mirror_;
  std::vector<std::string> openedURLs_;
  std::optional<std::string> pushToken_;
};

}  // namespace klaxo::platform::sim
