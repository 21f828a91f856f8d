/*
 * Takes messages from the calling threads, numbers and queues them under one mutex, and lets a
 * single writer thread pass them to the sinks. Progress is tracked by sequence numbers: delivered
 * and flushed trail the last number given out, and a caller that needs certainty waits until
 * flushed reaches its own number. The free functions in Log add the current level mask and forward
 * to the shared instance.
 */
#include "platform/logging/Logging.h"

#include <spdlog/details/log_msg.h>

#include <algorithm>
#include <atomic>

#include "base/SharedInstance.h"

namespace klaxo {
namespace {
spdlog::level::level_enum spdlogLevel(LogKind kind) {
  switch (kind) {
    case LogKind::Error: return spdlog::level::err;
    case LogKind::Warning: return spdlog::level::warn;
    case LogKind::Info: return spdlog::level::info;
    case LogKind::Debug: return spdlog::level::debug;
    case LogKind::Verbose: return spdlog::level::trace;
  }
  // Reached only by a value outside the enumerators.
  return spdlog::level::info;
}
// Cuts text at kMaxMessageBytes, on a UTF-8 character boundary, and says so.
void bound(std::string& text) {
  if (text.size() <= Logging::kMaxMessageBytes) return;
  auto length = text.size();
  // The size check above makes text[cut] a valid index. If a three-byte character starts at byte
  // 65535, byte 65536 is a continuation byte, so cut steps back to 65535 and the whole character
  // goes.
  std::size_t cut = Logging::kMaxMessageBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  text += " [... cut: the message had " + std::to_string(length) + " bytes]";
}
}  // namespace

Logging& Logging::shared() {
  // Kept across the tests' reset, which would otherwise drop the sinks a test
  // set; the instance is never replaced, so the reference stays valid.
  static SharedInstance<Logging> instance([] { return std::make_shared<Logging>(Key{}); }, TestReset::Keep);
  return *instance.get();
}

Logging::Logging(Key) : clock_([] { return std::chrono::system_clock::now(); }) {
  // Started in the body, when every member the loop reads has been initialised.
  writer_ = std::thread([this] { writerLoop(); });
}

Logging::~Logging() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that the writer cannot miss the wake-up between testing its condition
    // and going to sleep.
    stopping_ = true;
  }
  queued_.notify_all();
  writer_.join();
}

void Logging::setSinks(std::vector<spdlog::sink_ptr> sinks) {
  flush();
  std::lock_guard lock(mutex_);
  sinks_ = std::move(sinks);
}

void Logging::setClock(ClockFunction clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
}

void Logging::write(unsigned level, LogKind kind, std::string text) {
  if ((level & static_cast<unsigned>(kind)) == 0) return;
  bound(text);
  std::uint64_t sequence = enqueue(kind, std::move(text));
  // Waiting for this number also covers every message queued before it.
  if (kind == LogKind::Error) waitFlushed(sequence);
}

void Logging::flush() {
  std::uint64_t last = 0;
  {
    std::lock_guard lock(mutex_);
    // With nothing ever queued this is 0, which counts as flushed, so the call returns at once.
    last = nextSequence_ - 1;
  }
  waitFlushed(last);
}

std::uint64_t Logging::enqueue(LogKind kind, std::string text) {
  std::uint64_t sequence = 0;
  {
    std::lock_guard lock(mutex_);
    sequence = nextSequence_++;
    // Number, time stamp and queue position are taken under one lock, so they agree in order. The
    // clock runs with mutex_ held and must not log.
    queue_.push_back(Message{kind, clock_(), std::move(text), sequence});
  }
  queued_.notify_one();
  return sequence;
}

// Blocks until the writer has flushed up to sequence. The writer thread itself must not come here,
// as it would wait for its own progress; a sink therefore must not log errors.
void Logging::waitFlushed(std::uint64_t sequence) {
  std::unique_lock lock(mutex_);
  if (flushedSequence_ >= sequence) return;
  if (sequence > flushRequested_) flushRequested_ = sequence;
  queued_.notify_one();
  delivered_.wait(lock, [&] { return flushedSequence_ >= sequence; });
}

void Logging::waitForWork(std::unique_lock<std::mutex>& lock) {
  auto work = [&] { return stopping_ || !queue_.empty() || flushRequested_ > flushedSequence_; };
  // Nothing delivered awaits a flush, so no deadline is needed and the writer can sleep until
  // notified.
  if (deliveredSequence_ <= flushedSequence_) {
    queued_.wait(lock, work);
  } else if (!queued_.wait_until(lock, unflushedSince_ + kFlushInterval, work)) {
    // The interval ran out without new work; raising the request makes the loop flush what was
    // delivered.
    flushRequested_ = std::max(flushRequested_, deliveredSequence_);
  }
}

void Logging::flushSinks(std::unique_lock<std::mutex>& lock, const std::vector<spdlog::sink_ptr>& sinks) {
  std::uint64_t flushedUpTo = deliveredSequence_;
  lock.unlock();
  for (const auto& sink : sinks) {
    try {
      sink->flush();
    } catch (const std::exception&) {
    }
  }
  lock.lock();
  // Advanced even when a sink threw, since waiting callers would otherwise never return.
  flushedSequence_ = flushedUpTo;
}

void Logging::writerLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    waitForWork(lock);
    // Stopping takes effect only once the queue is empty and no requested flush is pending.
    if (queue_.empty() && flushRequested_ <= flushedSequence_ && stopping_) return;
    // Deliver a batch without the lock so that callers can keep queueing.
    std::deque<Message> batch;
    batch.swap(queue_);
    auto sinks = sinks_;
    lock.unlock();
    for (const auto& message : batch) deliver(message, sinks);
    lock.lock();
    if (!batch.empty()) {
      // Starts the interval only if everything earlier was flushed. With 5 delivered and flushed,
      // a batch of 6 to 8 sets the time; a following 9 keeps it, because 8 is still unflushed.
      if (deliveredSequence_ <= flushedSequence_) unflushedSince_ = std::chrono::steady_clock::now();
      deliveredSequence_ = batch.back().sequence;
    }
    // A steady stream of messages still gets flushed once per interval.
    if (deliveredSequence_ > flushedSequence_ && std::chrono::steady_clock::now() >= unflushedSince_ + kFlushInterval) {
      flushRequested_ = std::max(flushRequested_, deliveredSequence_);
    }
    if (flushRequested_ > flushedSequence_) flushSinks(lock, sinks);
    delivered_.notify_all();
  }
}

void Logging::deliver(const Message& message, const std::vector<spdlog::sink_ptr>& sinks) {
  // The record only refers to the message's text, so the message must outlive the sink calls.
  spdlog::details::log_msg record(spdlog::source_loc{}, spdlog::string_view_t{}, spdlogLevel(message.kind),
                                  spdlog::string_view_t(message.text));
  // Replaces the record's own time with the moment of queueing.
  record.time = message.time;
  for (const auto& sink : sinks) {
    try {
      sink->log(record);
    } catch (const std::exception&) {
      // A failing sink (full disk, closed journal) must not stop the others.
    }
  }
}

namespace Log {
namespace {
std::atomic<unsigned>& unitsLevel() {
  static std::atomic<unsigned> value{LogLevel::Info};
  return value;
}
}  // namespace
// Relaxed order suffices: the mask is a single value that guards no other data.
unsigned level() { return unitsLevel().load(std::memory_order_relaxed); }
void setLevel(unsigned level) { unitsLevel().store(level, std::memory_order_relaxed); }
bool isVerboseEnabled() { return (level() & static_cast<unsigned>(LogKind::Verbose)) != 0; }
void error(std::string text) { Logging::shared().write(level(), LogKind::Error, std::move(text)); }
void warning(std::string text) { Logging::shared().write(level(), LogKind::Warning, std::move(text)); }
void info(std::string text) { Logging::shared().write(level(), LogKind::Info, std::move(text)); }
void debug(std::string text) { Logging::shared().write(level(), LogKind::Debug, std::move(text)); }
void verbose(std::string text) { Logging::shared().write(level(), LogKind::Verbose, std::move(text)); }
}  // namespace Log

}  // namespace klaxo
