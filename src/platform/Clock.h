#pragma once

#include "base/Time.h"

namespace klaxo::platform {

using klaxo::MonotonicTime;
using klaxo::Seconds;
using klaxo::WallTime;

// Wall-clock dates and a monotonic clock for delays. Core code reads "now"
// only through this, so tests can move time by hand.
// Thread safety: every method may be called from any thread.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual WallTime now() const = 0;
  virtual MonotonicTime monotonicNow() const = 0;

  // Seconds since 1970 as a floating-point number, as dates are exchanged.
  double secondsSince1970() const { return time::secondsSince1970(now()); }
};

}  // namespace klaxo::platform
