/*
 * Puts the application in Background while the screen is locked or the machine sleeps, and
 * restores its earlier state once neither holds. Both setters ignore repeats and share follow(),
 * which remembers that state in before_.
 */
#include "DesktopLifecycle.h"

#include "platform/logging/Logging.h"

namespace klaxo::host {

using platform::ApplicationState;

void DesktopLifecycle::setLocked(bool locked) {
  if (locked == locked_) return;
  locked_ = locked;
  Log::info(locked ? "The screen was locked." : "The screen was unlocked.");
  follow();
}

void DesktopLifecycle::setSleeping(bool sleeping) {
  if (sleeping == sleeping_) return;
  sleeping_ = sleeping;
  Log::info(sleeping ? "The machine goes to sleep." : "The machine woke up.");
  follow();
  if (!sleeping && afterResume_) afterResume_();
}

void DesktopLifecycle::follow() {
  const bool away = locked_ || sleeping_;
  if (away && !before_) {
    before_ = application_.state();
    if (*before_ != ApplicationState::Background) application_.setState(ApplicationState::Background);
    return;
  }
  if (!away && before_) {
    // If something else moved the application out of Background meanwhile, that newer state stays.
    if (application_.state() == ApplicationState::Background && *before_ != ApplicationState::Background) {
      application_.setState(*before_);
    }
    before_.reset();
  }
}

}  // namespace klaxo::host
