#pragma once

#include <chrono>

namespace klaxo::platform {

using WallTime = std::chrono::system_clock::time_point;
using MonotonicTime = std::chrono::steady_clock::time_point;
using Seconds = std::chrono::duration<double>;

// Wall-clock dates and a monotonic clock for delays. Core code reads "now"
// only through this, so tests can move time by hand.
// Thread safety: every method may be called from any thread.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual WallTime now() const = 0;
  virtual MonotonicTime monotonicNow() const = 0;

  // Seconds since 1970 as a floating-point number, as dates are exchanged.
  double secondsSince1970() const { return std::chrono::duration<double>(now().time_since_epoch()).count(); }
};

}  // namespace klaxo::platform
