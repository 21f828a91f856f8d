#pragma once

#include <functional>
#include <optional>

#include "platform/sim/SimulatedApplication.h"

namespace klaxo::host {

// The desktop session's lifecycle as the platform's: a locked screen or a
// sleeping machine sends the application to the background (it resigns
// active first), and once neither holds it returns to the state it had,
// unless something else moved it meanwhile. After every resume the regions
// are checked again: the machine may have moved while it slept. Main queue.
class DesktopLifecycle {
 public:
  DesktopLifecycle(platform::sim::SimulatedApplication& application, std::function<void()> afterResume)
      : application_(application), afterResume_(std::move(afterResume)) {}

  void setLocked(bool locked);
  void setSleeping(bool sleeping);

 private:
  void follow();

  platform::sim::SimulatedApplication& application_;
  std::function<void()> afterResume_;
  bool locked_ = false;
  bool sleeping_ = false;
  // The state the lock or the sleep took the application from.
  std::optional<platform::ApplicationState> before_;
};

}  // namespace klaxo::host
