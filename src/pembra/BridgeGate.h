#pragma once

#include <deque>
#include <functional>
#include <mutex>

#include "platform/Scheduler.h"

namespace klaxo {

// Admits one holder at a time, like a semaphore of count 1, but a waiter is
// a task queued until the gate opens instead of a blocked thread: a caller
// that arrives while a token refresh is in flight runs after it, and no
// thread sits waiting for a completion that needs a thread itself.
// Thread safety: enter and leave may be called from any thread.
class BridgeGate {
 public:
  // queue names the queue the admitted work runs on, looked up at each use.
  explicit BridgeGate(std::function<platform::Queue*()> queue) : queue_(std::move(queue)) {}

  // Posts work to the queue once the gate is held for it.
  void enter(platform::Task work);
  // Opens the gate for the next waiter. Every enter's work calls it once.
  void leave();

 private:
  std::function<platform::Queue*()> queue_;
  std::mutex mutex_;
  bool held_ = false;
  std::deque<platform::Task> waiting_;
};

}  // namespace klaxo
