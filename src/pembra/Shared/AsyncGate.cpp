/*
 * Passes one permit between tasks under a single mutex. A waiter leaves the queue either through
 * leave or through its deadline, and its settled flag, changed under the lock, lets just one of
 * them win.
 */
#include "pembra/Shared/AsyncGate.h"

#include <algorithm>

namespace klaxo {

void AsyncGate::enter(platform::Queue& queue, platform::Task onEntered, std::optional<platform::Seconds> bound,
                      platform::Task onGaveUp) {
  auto waiter = std::make_shared<Waiter>(Waiter{&queue, std::move(onEntered), std::move(onGaveUp), {}});
  std::lock_guard lock(mutex_);
  if (!held_) {
    held_ = true;
    waiter->settled = true;
    queue.post(std::move(waiter->onEntered));
    return;
  }
  waiting_.push_back(waiter);
  if (!bound) return;
  // Set while the lock is held, so a deadline that fires at once waits in giveUp until its handle
  // is stored.
  waiter->deadline = queue.postDelayed(*bound, [gate = weak_from_this(), weak = std::weak_ptr<Waiter>(waiter)] {
    auto self = gate.lock();
    auto expired = weak.lock();
    if (self && expired) self->giveUp(expired);
  });
}

void AsyncGate::giveUp(const std::shared_ptr<Waiter>& waiter) {
  {
    std::lock_guard lock(mutex_);
    if (waiter->settled) return;
    waiter->settled = true;
    std::erase(waiting_, waiter);
  }
  // Runs outside the lock, so it may call the gate again.
  if (waiter->onGaveUp) waiter->onGaveUp();
}

void AsyncGate::leave() {
  std::lock_guard lock(mutex_);
  if (waiting_.empty()) {
    held_ = false;
    return;
  }
  // held_ stays true across the hand-over, so a newcomer cannot slip in before the waiter.
  auto next = std::move(waiting_.front());
  waiting_.pop_front();
  next->settled = true;
  // Cancelled so that an idle process does not wake up for a wait that ended.
  next->deadline.cancel();
  next->queue->post(std::move(next->onEntered));
}

bool AsyncGate::isHeld() const {
  std::lock_guard lock(mutex_);
  return held_;
}

}  // namespace klaxo
