#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/Scheduler.h"

namespace klaxo {

// Admits one holder at a time, like a semaphore of count 1, but a waiter is a
// task queued until the gate opens instead of a blocked thread: no thread
// sits waiting for a completion that needs a thread itself. A waiter names the
// queue to continue on and, optionally, how long it is willing to wait.
// Made with std::make_shared (a pending deadline holds it weakly).
// Thread safety: every method may be called from any thread.
class AsyncGate : public std::enable_shared_from_this<AsyncGate> {
 public:
  // Posts onEntered to queue once the gate is held for it. With a bound,
  // onGaveUp runs on queue instead when the bound passes first; exactly one
  // of the two runs.
  void enter(platform::Queue& queue, platform::Task onEntered, std::optional<platform::Seconds> bound = std::nullopt,
             platform::Task onGaveUp = {});
  // Hands the gate to the longest waiting caller, or opens it. Every entered
  // holder calls it once.
  void leave();
  bool isHeld() const;

 private:
  struct Waiter {
    platform::Queue* queue;
    platform::Task onEntered;
    platform::Task onGaveUp;
    platform::DelayedTask deadline;
    bool settled = false;
  };
  void giveUp(const std::shared_ptr<Waiter>& waiter);

  mutable std::mutex mutex_;
  bool held_ = false;
  std::deque<std::shared_ptr<Waiter>> waiting_;
};

}  // namespace klaxo
