#include "platform/sim/SimulatedApplication.h"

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
