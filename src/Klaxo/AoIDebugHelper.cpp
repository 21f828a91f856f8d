/*
 * Keeps one status text and an optional text view behind a mutex, and pushes the text to the view
 * through the main queue. An update stores the text first, then posts a task that reads it back,
 * so tasks that run late show the newest text rather than the one they were posted for.
 */
#include "Klaxo/AoIDebugHelper.h"

#include "base/SharedInstance.h"
#include "platform/Env.h"
#include "platform/EnvMadeInstance.h"
#include "preferences/AppPreferences.h"

namespace klaxo {

namespace {

SharedInstance<AoIDebugHelper>& sharedInstance() { return platform::envMadeInstance<AoIDebugHelper>(); }

}  // namespace

std::shared_ptr<AoIDebugHelper> AoIDebugHelper::sharedHelper() { return sharedInstance().get(); }

void AoIDebugHelper::setSharedHelper(std::shared_ptr<AoIDebugHelper> helper) {
  sharedInstance().set(std::move(helper));
}

void AoIDebugHelper::updateDebugInformation(const std::string& text) {
  if (!preferences_.isDevelopmentModeEnabled()) return;
  setAoiDebugInformation(text);
  auto view = aoiDebugView();
  if (!view) return;
  // The view's hidden state is read on the main queue with the rest of it.
  env_.scheduler->mainQueue().post([view, weak = weak_from_this()] {
    // The task owns the view but holds the helper only weakly, so a queued update doesn't prolong
    // the helper's life and does nothing once it is gone.
    auto self = weak.lock();
    if (self && !view->isHidden()) view->setText(self->aoiDebugInformation());
  });
}

std::string AoIDebugHelper::aoiDebugInformation() const {
  std::lock_guard lock(mutex_);
  return aoiDebugInformation_;
}

void AoIDebugHelper::setAoiDebugInformation(std::string text) {
  std::lock_guard lock(mutex_);
  aoiDebugInformation_ = std::move(text);
}

std::shared_ptr<platform::TextView> AoIDebugHelper::aoiDebugView() const {
  std::lock_guard lock(mutex_);
  return aoiDebugView_;
}

void AoIDebugHelper::setAoiDebugView(std::shared_ptr<platform::TextView> view) {
  std::lock_guard lock(mutex_);
  aoiDebugView_ = std::move(view);
}

}  // namespace klaxo
