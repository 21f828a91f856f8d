/*
 * Supplies wall time from the system clock and, for measuring intervals, a steady time that never
 * runs backwards.
 */
#pragma once

#include "platform/Clock.h"

namespace klaxo::platform::linux_adapter {

class SystemClock : public Clock {
 public:
  WallTime now() const override { return std::chrono::system_clock::now(); }
  MonotonicTime monotonicNow() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace klaxo::platform::linux_adapter
