#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/Clock.h"

namespace klaxo::platform {

using Task = std::function<void()>;

// Handle of delayed work. Dropping it does not cancel the work (like a
// dispatched block); cancel() does, as long as the work has not started.
class DelayedTask {
 public:
  DelayedTask() = default;
  // stopTimer, when given, takes the task off its platform timer at cancel,
  // so that nothing wakes the process for it later; it may be called from
  // any thread and more than once.
  explicit DelayedTask(std::shared_ptr<std::atomic<bool>> cancelled, std::function<void()> stopTimer = {})
      : cancelled_(std::move(cancelled)), stopTimer_(std::move(stopTimer)) {}
  void cancel() {
    if (cancelled_) cancelled_->store(true);
    if (stopTimer_) stopTimer_();
  }
  bool isCancelled() const { return cancelled_ && cancelled_->load(); }
  bool isValid() const { return cancelled_ != nullptr; }

 private:
  std::shared_ptr<std::atomic<bool>> cancelled_;
  std::function<void()> stopTimer_;
};

// A queue runs tasks one after another (serial queues, the main queue) or
// concurrently (background queues), never on the caller's stack.
// Thread safety: post and postDelayed may be called from any thread.
class Queue {
 public:
  virtual ~Queue() = default;
  virtual void post(Task task) = 0;
  virtual DelayedTask postDelayed(Seconds delay, Task task) = 0;
  // True when the calling thread is currently running a task of this queue.
  virtual bool isCurrent() const = 0;
  virtual const std::string& label() const = 0;
};

enum class QueuePriority { Default, High };

// Stands in for the main queue, serial queues, global queues and delayed
// dispatch. Queues handed out live as long as the scheduler.
class Scheduler {
 public:
  virtual ~Scheduler() = default;
  virtual Queue& mainQueue() = 0;
  virtual Queue& backgroundQueue(QueuePriority priority) = 0;
  virtual std::shared_ptr<Queue> makeSerialQueue(const std::string& label) = 0;

  // Runs both tasks and returns once both have finished. They may run at the
  // same time, one on the caller's thread and one on another, so they share
  // nothing unguarded but what both only read. Meant for splitting one
  // CPU-bound step (a digest beside a cipher), not for waiting on queues.
  // The default runs them one after the other on the caller's thread, which
  // keeps tests deterministic.
  virtual void runConcurrently(const Task& first, const Task& second) {
    first();
    second();
  }
};

}  // namespace klaxo::platform
