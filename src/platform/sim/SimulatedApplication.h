#pragma once

#include <mutex>
#include <string>

#include "platform/Application.h"
#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"

namespace klaxo::platform::sim {

// The desktop application as the simulator drives it: its state changes
// (from `klaxo ctl app ...`) post the desktop activation notifications on
// the main queue; the badge is kept for the status.
class SimulatedApplication : public BasicApplication {
 public:
  enum class State { Active, Inactive, Background };

  SimulatedApplication(Queue& mainQueue, NotificationCenter& center) : mainQueue_(mainQueue), center_(center) {}

  State state() const;
  // Moves to state; leaving or entering the active state posts
  // "NSApplicationDidResignActiveNotification" / "...DidBecomeActive...".
  void setState(State state);

  static const char* name(State state);
  static bool parse(const std::string& text, State& state);

 private:
  Queue& mainQueue_;
  NotificationCenter& center_;
  mutable std::mutex mutex_;
  State state_ = State::Active;
};

}  // namespace klaxo::platform::sim
