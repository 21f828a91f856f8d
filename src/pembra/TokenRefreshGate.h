#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "base/Error.h"
#include "pembra/Shared/AsyncGate.h"

namespace klaxo {

// The gate of the bridge's token requests: one caller at a time, and a
// refresh shared like a single-flight one. A caller that waited while a
// refresh ran takes that refresh's outcome instead of starting its own: during
// an outage, N callers in flight cost one refresh, not N one after another.
// Thread safety: every method may be called from any thread.
class TokenRefreshGate {
 public:
  // failedRefresh is the failure of a refresh that ended while the caller
  // waited; none when no refresh ended then or the last one succeeded (or
  // ended the sign-in, which leaves nothing to refresh).
  using Admitted = std::function<void(std::optional<Error> failedRefresh)>;

  // queue names the queue admitted work runs on, looked up at each entry.
  explicit TokenRefreshGate(std::function<platform::Queue*()> queue) : queue_(std::move(queue)) {}

  // Runs work on the queue once the gate is held for it.
  void enter(Admitted work);
  // Opens the gate after work that started no refresh.
  void leave() { gate_->leave(); }
  // Records the outcome of the holder's refresh and opens the gate.
  void finishRefresh(std::optional<Error> failure);

 private:
  std::function<platform::Queue*()> queue_;
  std::shared_ptr<AsyncGate> gate_ = std::make_shared<AsyncGate>();
  std::mutex mutex_;
  std::uint64_t refreshesFinished_ = 0;
  std::optional<Error> lastFailure_;
};

}  // namespace klaxo
