#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/Scheduler.h"

namespace klaxo {

// Room for one request at a time. A request waits its turn without holding a
// thread: it names the queue to continue on and how long it is willing to
// wait, and is called back on that queue with the slot or with the news that
// the wait ran out. Made with std::make_shared (a pending wait holds it weakly).
// Thread safety: every method may be called from any thread.
class RequestSlot : public std::enable_shared_from_this<RequestSlot> {
 public:
  // Exactly one of the two runs, on queue.
  void acquire(platform::Queue& queue, platform::Seconds bound, platform::Task onAcquired, platform::Task onGaveUp);
  // Hands the slot to the longest waiting request, or frees it.
  void release();
  bool isHeld() const;

 private:
  struct Waiter {
    platform::Queue* queue;
    platform::Task onAcquired;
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
