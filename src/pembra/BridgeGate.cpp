/*
 * Passes the gate from holder to holder in order of arrival, posting work only after the mutex is
 * released.
 */
#include "pembra/BridgeGate.h"

namespace klaxo {

void BridgeGate::enter(platform::Task work) {
  {
    std::lock_guard lock(mutex_);
    if (held_) {
      waiting_.push_back(std::move(work));
      return;
    }
    held_ = true;
  }
  queue_()->post(std::move(work));
}

void BridgeGate::leave() {
  platform::Task next;
  {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
      held_ = false;
      return;
    }
    // held_ stays true here, so a concurrent enter queues up instead of overtaking this waiter.
    next = std::move(waiting_.front());
    waiting_.pop_front();
  }
  queue_()->post(std::move(next));
}

}  // namespace klaxo
