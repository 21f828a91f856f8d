#include "platform/sim/SimulatedApplication.h"

#include "platform/logging/Logging.h"

namespace klaxo::platform::sim {

SimulatedApplication::State SimulatedApplication::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void SimulatedApplication::setState(State state) {
  State previous;
  {
    std::lock_guard lock(mutex_);
    previous = state_;
    state_ = state;
  }
  const char* notification = nullptr;
  if (previous != State::Active && state == State::Active) notification = "NSApplicationDidBecomeActiveNotification";
  if (previous == State::Active && state != State::Active) notification = "NSApplicationDidResignActiveNotification";
  if (notification == nullptr) return;
  mainQueue_.post([this, notification] { center_.post(notification); });
}

bool SimulatedApplication::presentAlert(Alert alert) {
  std::optional<std::string> automatic;
  {
    std::lock_guard lock(mutex_);
    if (!hasKeyWindow_) return false;
    std::string buttons;
    for (const auto& action : alert.actions) buttons += (buttons.empty() ? "" : ", ") + action.title;
    Log::info("Alert shown: " + alert.title + " - " + alert.message + " [" + buttons + "]");
    pending_ = std::move(alert);
    automatic = automaticAnswer_;
  }
  if (automatic) answerAlert(*automatic);
  return true;
}

bool SimulatedApplication::openURL(const std::string& url) {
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
  {
    std::lock_guard lock(mutex_);
    if (!pending_ || buttonIndex >= pending_->actions.size()) return false;
    Log::info("Alert answered: " + pending_->actions[buttonIndex].title);
    handler = std::move(pending_->actions[buttonIndex].handler);
    pending_.reset();
  }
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
  return "active";
}

bool SimulatedApplication::parse(const std::string& text, State& state) {
  for (State candidate : {State::Active, State::Inactive, State::Background}) {
    if (text == name(candidate)) {
      state = candidate;
      return true;
    }
  }
  return false;
}

}  // namespace klaxo::platform::sim
