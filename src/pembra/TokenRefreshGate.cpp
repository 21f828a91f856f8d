/*
 * Admits token work through the gate and tells each caller whether a refresh finished while it
 * waited, by comparing a counter read on arrival with its value at admission.
 */
#include "pembra/TokenRefreshGate.h"

namespace klaxo {

void TokenRefreshGate::enter(Admitted work) {
  std::uint64_t finishedAtArrival = 0;
  {
    std::lock_guard lock(mutex_);
    finishedAtArrival = refreshesFinished_;
  }
  gate_->enter(*queue_(), [this, finishedAtArrival, work = std::move(work)] {
    std::optional<Error> failedRefresh;
    {
      std::lock_guard lock(mutex_);
      // Arriving at count 4 and running at 5 passes on lastFailure_, which is empty after a
      // success.
      if (refreshesFinished_ != finishedAtArrival) failedRefresh = lastFailure_;
    }
    work(std::move(failedRefresh));
  });
}

void TokenRefreshGate::finishRefresh(std::optional<Error> failure) {
  {
    std::lock_guard lock(mutex_);
    ++refreshesFinished_;
    lastFailure_ = std::move(failure);
  }
  // Opened last, so the next caller admitted sees the outcome just recorded.
  gate_->leave();
}

}  // namespace klaxo
