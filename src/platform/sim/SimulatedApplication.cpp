/*
 * Stands in for the platform's application object: state changes and push registration results are
 * queued for the delegate on the main queue, while URLs, remote notifications and memory warnings
 * go to it directly in the caller's thread. One alert at a time is held as pending, and
 * presentAlert and answerAlert pass it between them. The mutex guards the members that change, and
 * it is released before the delegate, the notification center or the alert mirror is called, so
 * these may call back into this object.
 */
#include "platform/sim/SimulatedApplication.h"

#include "platform/logging/Logging.h"

namespace klaxo::platform::sim {

SimulatedApplication::State SimulatedApplication::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

// Leaving the foreground resigns first; coming back enters the foreground
// before becoming active, as the platform orders them.
void SimulatedApplication::setState(State state) {
  State previous;
  {
    std::lock_guard lock(mutex_);
    previous = state_;
    state_ = state;
  }
  // Setting the current state again reports nothing.
  if (previous == state) return;
  // Both ends of the change are captured, so several quick changes each report their own step,
  // while state() already returns the newest value. Active to Background gives resign, then
  // did-enter-background; Background to Inactive gives only will-enter-foreground.
  mainQueue_.post([this, previous, state] {
    auto appDelegate = delegate();
    if (previous == State::Active) center_.post("NSApplicationDidResignActiveNotification");
    if (previous == State::Background && appDelegate) appDelegate->applicationWillEnterForeground(*this);
    if (state == State::Background && appDelegate) appDelegate->applicationDidEnterBackground(*this);
    if (state == State::Active) {
      center_.post("NSApplicationDidBecomeActiveNotification");
      if (appDelegate) appDelegate->applicationDidBecomeActive(*this);
    }
  });
}

bool SimulatedApplication::isRegisteredForRemoteNotifications() const {
  std::lock_guard lock(mutex_);
  return pushToken_.has_value();
}

void SimulatedApplication::registerForRemoteNotifications() {
  std::optional<std::string> token;
  {
    std::lock_guard lock(mutex_);
    // Copied out because deliverPushToken takes the same mutex, which is not recursive.
    token = pushToken_;
  }
  if (!token) {
    Log::info("Push registration requested; no push token yet (klaxo ctl push-token TOKEN hands one over).");
    return;
  }
  deliverPushToken(*token);
}

void SimulatedApplication::deliverPushToken(const std::string& token) {
  {
    std::lock_guard lock(mutex_);
    pushToken_ = token;
  }
  mainQueue_.post([this, token] {
    if (auto appDelegate = delegate()) appDelegate->didRegisterForRemoteNotificationsWithDeviceToken(*this, token);
  });
}

void SimulatedApplication::deliverPushRegistrationError(const std::string& text) {
  {
    std::lock_guard lock(mutex_);
    // Forgetting the token makes the application count as unregistered, and a later registration
    // request waits for a new token instead of repeating the old one.
    pushToken_.reset();
  }
  Error error{.domain = "NSCocoaErrorDomain",
              .code = 3000,
              .description = text,
              .userInfo = {{ErrorKey::LocalizedDescription, text}}};
  mainQueue_.post([this, error] {
    if (auto appDelegate = delegate()) appDelegate->didFailToRegisterForRemoteNotificationsWithError(*this, error);
  });
}

bool SimulatedApplication::deliverURL(const std::string& url) {
  auto appDelegate = delegate();
  // False covers both a missing delegate and a delegate that declined the URL.
  return appDelegate && appDelegate->openURL(*this, url);
}

bool SimulatedApplication::deliverRemoteNotification(const nlohmann::json& payload, FetchCompletionHandler completion) {
  auto appDelegate = delegate();
  if (!appDelegate) return false;
  appDelegate->didReceiveRemoteNotification(*this, payload, std::move(completion));
  return true;
}

void SimulatedApplication::deliverMemoryWarning() {
  if (auto appDelegate = delegate()) appDelegate->applicationDidReceiveMemoryWarning(*this);
}

namespace {

// An alert's texts and button titles, without its handlers.
Alert textsOf(const Alert& alert) {
  Alert texts{alert.title, alert.message, {}};
  for (const auto& action : alert.actions) texts.actions.push_back(AlertAction{action.title, {}});
  return texts;
}

}  // namespace

void SimulatedApplication::setAlertMirror(AlertMirror mirror) {
  std::lock_guard lock(mutex_);
  mirror_ = std::move(mirror);
}

bool SimulatedApplication::presentAlert(Alert alert) {
  std::optional<std::string> automatic;
  std::function<void(const Alert&)> shown;
  std::optional<Alert> copy;  // titles only: the handlers stay here
  {
    std::lock_guard lock(mutex_);
    // The only case that returns false; the alert is then dropped without being logged or stored,
    // and the caller has to deal with its unanswered handlers.
    if (!hasKeyWindow_) return false;
    std::string buttons;
    for (const auto& action : alert.actions) buttons += (buttons.empty() ? "" : ", ") + action.title;
    Log::info("Alert shown: " + alert.title + " - " + alert.message + " [" + buttons + "]");
    // Takes the place of an alert that is still pending; the handlers of the earlier one are
    // discarded with it.
    pending_ = std::move(alert);
    automatic = automaticAnswer_;
    shown = mirror_.shown;
    // Reads pending_ because alert has just been moved from. The copy is made under the lock,
    // since another thread may answer and clear pending_ as soon as it is released.
    if (shown) copy = textsOf(*pending_);
  }
  // With an automatic answer set, the mirror is not told that the alert was shown.
  if (shown && !automatic) shown(*copy);
  if (automatic) answerAlert(*automatic);
  return true;
}

bool SimulatedApplication::openURL(const std::string& url) {
  // A URL needs at least a scheme separator: "tel:123" is accepted, "example" is refused and not
  // remembered.
  if (url.find(':') == std::string::npos) return false;
  Log::info("Opening URL " + url);
  std::lock_guard lock(mutex_);
  openedURLs_.push_back(url);
  return true;
}

void SimulatedApplication::setHasKeyWindow(bool hasKeyWindow) {
  std::lock_guard lock(mutex_);
  hasKeyWindow_ = hasKeyWindow;
}

void SimulatedApplication::setAutomaticAlertAnswer(std::optional<std::string> buttonTitle) {
  std::lock_guard lock(mutex_);
  automaticAnswer_ = std::move(buttonTitle);
}

std::optional<Alert> SimulatedApplication::pendingAlert() const {
  std::lock_guard lock(mutex_);
  return pending_;
}

bool SimulatedApplication::answerAlert(std::size_t buttonIndex) {
  std::function<void()> handler;
  std::function<void()> answered;
  {
    std::lock_guard lock(mutex_);
    if (!pending_ || buttonIndex >= pending_->actions.size()) return false;
    Log::info("Alert answered: " + pending_->actions[buttonIndex].title);
    // The handler is moved out before the reset destroys the alert. With pending_ cleared under
    // the same lock, a second answer finds nothing, so a handler is queued at most once.
    handler = std::move(pending_->actions[buttonIndex].handler);
    pending_.reset();
    answered = mirror_.answered;
  }
  // The mirror hears of the answer before the handler is queued, so a new alert presented by the
  // handler on the main queue is not mistaken for the one just answered.
  if (answered) answered();
  if (handler) mainQueue_.post(std::move(handler));
  return true;
}

bool SimulatedApplication::answerAlert(const std::string& buttonTitle) {
  std::size_t index = 0;
  {
    std::lock_guard lock(mutex_);
    if (!pending_) return false;
    while (index < pending_->actions.size() && pending_->actions[index].title != buttonTitle) ++index;
  }
  // An unknown title leaves index equal to the number of buttons, which the index overload
  // rejects: with two buttons, index 2 returns false. The lock is released first because that
  // overload takes it again.
  return answerAlert(index);
}

std::vector<std::string> SimulatedApplication::openedURLs() const {
  std::lock_guard lock(mutex_);
  return openedURLs_;
}

const char* SimulatedApplication::name(State state) {
  switch (state) {
    case State::Active: return "active";
    case State::Inactive: return "inactive";
    case State::Background: return "background";
  }
  // Reached only for a value outside the enumerators.
  return "active";
}

bool SimulatedApplication::parse(const std::string& text, State& state) {
  // Compares with name(), so the two stay in step. The match is exact, and state is left untouched
  // when nothing matches.
  for (State candidate : {State::Active, State::Inactive, State::Background}) {
    if (text == name(candidate)) {
      state = candidate;
      return true;
    }
  }
  return false;
}

}  // namespace klaxo::platform::sim
