#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace asio {
class io_context;
}

namespace klaxo::platform {
class Queue;
}

namespace klaxo::platform::linux_adapter {

// The "some" line of /proc/pressure/memory: the share of the last 10 s in
// which some task waited for memory (percent), and the total wait (µs).
struct MemoryPressureSample {
  double someAverage10 = 0;
  std::uint64_t someTotalMicroseconds = 0;
};

// None when text has no well-formed "some" line.
std::optional<MemoryPressureSample> parseMemoryPressure(std::string_view text);

// The kernel's trigger: wake when tasks waited 150 ms for memory within 2 s,
// the finest window an unprivileged process may ask for. Written with its
// terminating NUL, which the kernel expects.
constexpr std::string_view kMemoryPressureTrigger{"some 150000 2000000\0", 20};

// Writes the trigger to descriptor (the pressure file opened for writing);
// false when the kernel refused it.
bool armMemoryPressureTrigger(int descriptor);

// Decides which signs of pressure become a warning: only real waiting (the
// total grew; the first event after arming can be spurious) and at most one
// warning per interval.
class MemoryPressureGate {
 public:
  using Clock = std::chrono::steady_clock;
  explicit MemoryPressureGate(std::chrono::seconds interval = std::chrono::seconds(30)) : interval_(interval) {}
  // True when this sample, taken at now, is to be reported.
  bool admit(const MemoryPressureSample& sample, Clock::time_point now, std::uint64_t minimumGrowth);

 private:
  std::chrono::seconds interval_;
  std::optional<std::uint64_t> lastTotal_;
  std::optional<Clock::time_point> lastWarning_;
};

// Watches the system's memory pressure (PSI) and calls onPressure on the
// main queue: by the kernel's trigger where it allows one (no wake-up while
// nothing happens), else by reading the file every 2 s.
class MemoryPressureMonitor {
 public:
  MemoryPressureMonitor(asio::io_context& context, const Queue& mainQueue, std::function<void()> onPressure,
                        std::string path = "/proc/pressure/memory");
  ~MemoryPressureMonitor();
  MemoryPressureMonitor(const MemoryPressureMonitor&) = delete;
  MemoryPressureMonitor& operator=(const MemoryPressureMonitor&) = delete;

  // "trigger", "polling" or "unavailable" (no PSI in this kernel).
  std::string mode() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace klaxo::platform::linux_adapter
