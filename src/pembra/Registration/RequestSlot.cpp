/*
 * Passes one slot between callers under a single mutex: acquire takes it at once or queues a
 * waiter with a deadline, and release gives it to the front waiter while held_ stays true. The
 * settled flag, changed under the mutex, decides whether grant or timeout wins. Each grant needs a
 * later release.
 */
#include "pembra/Registration/RequestSlot.h"

#include <algorithm>

namespace klaxo {

void RequestSlot::acquire(platform::Queue& queue, platform::Seconds bound, platform::Task onAcquired,
                          platform::Task onGaveUp) {
  auto waiter = std::make_shared<Waiter>(Waiter{&queue, std::move(onAcquired), std::move(onGaveUp), {}});
  std::lock_guard lock(mutex_);
  if (!held_) {
    held_ = true;
    waiter->settled = true;
    queue.post(std::move(waiter->onAcquired));
    return;
  }
  waiting_.push_back(waiter);
  waiter->deadline = queue.postDelayed(bound, [slot = weak_from_this(), weak = std::weak_ptr<Waiter>(waiter)] {
    auto self = slot.lock();
    auto expired = weak.lock();
    if (self && expired) self->giveUp(expired);
  });
}

void RequestSlot::giveUp(const std::shared_ptr<Waiter>& waiter) {
  {
    std::lock_guard lock(mutex_);
    // The deadline task may already hold the waiter when release settles it; without this test
    // both callbacks would run.
    if (waiter->settled) return;
    waiter->settled = true;
    std::erase(waiting_, waiter);
  }
  // Called outside the lock, so the callback can itself use the slot; mutex_ is not recursive.
  waiter->onGaveUp();
}

void RequestSlot::release() {
  std::lock_guard lock(mutex_);
  if (waiting_.empty()) {
    held_ = false;
    return;
  }
  auto next = std::move(waiting_.front());
  waiting_.pop_front();
  next->settled = true;
  // Cancelled so that an idle process does not wake up for a wait that ended.
  next->deadline.cancel();
  next->queue->post(std::move(next->onAcquired));
}

bool RequestSlot::isHeld() const {
  std::lock_guard lock(mutex_);
  return held_;
}

}  // namespace klaxo
