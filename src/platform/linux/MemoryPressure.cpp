/*
 * Watches the kernel's pressure file and calls back when tasks have really been waiting for
 * memory. The monitor's State takes a first sample as a baseline, then waits either for the
 * kernel's trigger or for a timer, depending on whether the trigger could be armed. Both paths end
 * in check, which reads the file again and lets MemoryPressureGate decide whether to warn.
 * Handlers run on the io_context and re-arm themselves after each event, holding only weak
 * references so that they do not keep State alive while waiting.
 */
#include "platform/linux/MemoryPressure.h"

#include <fcntl.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <charconv>
#include <fstream>
#include <sstream>

#include "platform/QueueTracking.h"
#include "platform/logging/Logging.h"

namespace klaxo::platform::linux_adapter {
namespace {

constexpr std::chrono::seconds kPollInterval{2};
// What counts as pressure when polling: 150 ms of waiting in 2 s, as the trigger.
constexpr std::uint64_t kPolledGrowth = 150000;

// The number after key in line ("avg10=", "total="); none when there is none.
template <typename Number>
std::optional<Number> numberAfter(std::string_view line, std::string_view key) {
  // Parsing stops at the first character that is not part of the number, so "avg10=1.50
  // avg60=0.40" gives 1.5 for "avg10=".
  auto at = line.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const char* begin = line.data() + at + key.size();
  const char* end = line.data() + line.size();
  Number value{};
  auto [last, error] = std::from_chars(begin, end, value);
  if (error != std::errc() || last == begin) return std::nullopt;
  return value;
}

// Opens the file anew on each call to get current figures. A missing file reads as empty text,
// which parses to no sample.
std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::optional<MemoryPressureSample> parseMemoryPressure(std::string_view text) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    const auto line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.rfind("some ", 0) != 0) continue;
    auto average = numberAfter<double>(line, " avg10=");
    // The space in the key makes it match a whole field name. The line "some avg10=1.50 avg60=0.40
    // avg300=0.10 total=150000" gives 1.5 and 150000.
    auto total = numberAfter<std::uint64_t>(line, " total=");
    if (!average || !total || *average < 0 || *average > 100) return std::nullopt;
    return MemoryPressureSample{*average, *total};
  }
  return std::nullopt;
}

// The write must take all 20 bytes, NUL included. The trigger belongs to the open descriptor and
// ends when that is closed.
bool armMemoryPressureTrigger(int descriptor) {
  return ::write(descriptor, kMemoryPressureTrigger.data(), kMemoryPressureTrigger.size()) ==
         static_cast<ssize_t>(kMemoryPressureTrigger.size());
}

bool MemoryPressureGate::admit(const MemoryPressureSample& sample, Clock::time_point now, std::uint64_t minimumGrowth) {
  const auto before = lastTotal_;
  // Moves on with every sample, admitted or not, so growth is measured from the previous sample
  // and not from the last warning. With a minimum of 150000, totals of 1000000, 1100000 and
  // 1260000 are admitted only at the third, which grew by 160000.
  lastTotal_ = sample.someTotalMicroseconds;
  if (!before || sample.someTotalMicroseconds < *before + minimumGrowth) return false;
  // With the default 30 s, pressure 20 s after a warning is dropped and does not extend the wait;
  // at 30 s it is admitted again.
  if (lastWarning_ && now - *lastWarning_ < interval_) return false;
  lastWarning_ = now;
  return true;
}

struct MemoryPressureMonitor::State : std::enable_shared_from_this<State> {
  State(asio::io_context& context, const Queue& mainQueue, std::function<void()> pressure, std::string file)
      : descriptor(context), timer(context), main(mainQueue), onPressure(std::move(pressure)), path(std::move(file)) {}

  // Kept out of the constructor because weak_from_this works only once a shared_ptr owns the
  // object.
  void start() {
    auto first = parseMemoryPressure(readAll(path));
    if (!first) {
      Log::info("No memory pressure information in " + path + "; low-memory warnings come from the simulator only.");
      return;
    }
    gate.admit(*first, std::chrono::steady_clock::now(), 0);  // the baseline
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && armMemoryPressureTrigger(fd)) {
      // From here the descriptor object owns fd and closes it; a refused trigger leaves that to
      // the explicit close below.
      descriptor.assign(fd);
      mode = "trigger";
      waitForEvent();
      return;
    }
    if (fd >= 0) ::close(fd);
    // Older kernels let only privileged processes arm a trigger.
    mode = "polling";
    Log::info("Memory pressure is read every 2 s (this kernel gives no trigger to this process).");
    poll();
  }

  void waitForEvent() {
    std::weak_ptr<State> weak = weak_from_this();
    // The kernel signals a pressure trigger as an exceptional condition, not as readable data,
    // hence wait_error. One wait covers one event, so the handler asks again.
    descriptor.async_wait(asio::posix::descriptor_base::wait_error, [weak](const std::error_code& error) {
      auto self = weak.lock();
      if (!self || error) return;
      self->check(1);  // the trigger fired: any real growth counts
      self->waitForEvent();
    });
  }

  void poll() {
    std::weak_ptr<State> weak = weak_from_this();
    timer.expires_after(kPollInterval);
    timer.async_wait([weak](const std::error_code& error) {
      auto self = weak.lock();
      if (!self || error) return;
      self->check(kPolledGrowth);
      self->poll();
    });
  }

  void check(std::uint64_t minimumGrowth) {
    auto sample = parseMemoryPressure(readAll(path));
    if (!sample || !gate.admit(*sample, std::chrono::steady_clock::now(), minimumGrowth)) return;
    Log::warning("The system is short of memory (some tasks waited " + std::to_string(sample->someAverage10) +
                 " % of the last 10 s).");
    // Marks the main queue as current while the callback runs. The caller's shared reference keeps
    // State alive even if the callback destroys the monitor.
    CurrentQueueScope scope(&main);
    onPressure();
  }

  asio::posix::stream_descriptor descriptor;
  asio::steady_timer timer;
  // Held by reference, so the queue must outlive the monitor.
  const Queue& main;
  std::function<void()> onPressure;
  std::string path;
  MemoryPressureGate gate;
  std::string mode = "unavailable";
};

MemoryPressureMonitor::MemoryPressureMonitor(asio::io_context& context, const Queue& mainQueue,
                                             std::function<void()> onPressure, std::string path)
    : state_(std::make_shared<State>(context, mainQueue, std::move(onPressure), std::move(path))) {
  state_->start();
}

// Cancelling makes pending waits finish with an error, which ends their loops. A completion that
// was already queued finds its weak reference expired once state_ is released.
MemoryPressureMonitor::~MemoryPressureMonitor() {
  state_->timer.cancel();
  std::error_code ignored;
  state_->descriptor.close(ignored);
}

std::string MemoryPressureMonitor::mode() const { return state_->mode; }

}  // namespace klaxo::platform::linux_adapter
