#pragma once

#include <spdlog/sinks/sink.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Log.h"
#include "platform/Clock.h"

namespace klaxo {

// The process-wide logging facility: one writer thread hands each message to
// every sink. Error messages are delivered synchronously (the call returns
// after every sink has the message); the others are queued in call order.
// Messages are literal texts; nothing in them is treated as a format. Each is
// at most kMaxMessageBytes long (plus the marker of a cut). The sinks are
// flushed at most kFlushInterval after a message reached them, so a killed
// process loses at most that much; with nothing written, the writer sleeps.
// Thread safety: every method may be called from any thread.
class Logging {
  // Only shared() makes the one writer.
  struct Key {
    explicit Key() = default;
  };

 public:
  using ClockFunction = std::function<platform::WallTime()>;

  // A longer message is cut there and marked with its full length, so that
  // no single message outgrows a log file.
  static constexpr std::size_t kMaxMessageBytes = std::size_t{64} * 1024;
  static constexpr std::chrono::milliseconds kFlushInterval{1000};

  static Logging& shared();

  explicit Logging(Key);
  ~Logging();
  Logging(const Logging&) = delete;
  Logging& operator=(const Logging&) = delete;

  // Replaces the sinks (start-up sets them once; tests set their own).
  // Messages queued before the call are delivered to the old sinks first.
  void setSinks(std::vector<spdlog::sink_ptr> sinks);
  // Where message time stamps come from (the system clock unless set).
  void setClock(ClockFunction clock);

  // Writes text when kind's bit is in level.
  void write(unsigned level, LogKind kind, std::string text);
  // Returns after every message queued so far has reached every sink and the
  // sinks have flushed.
  void flush();

 private:
  struct Message {
    LogKind kind;
    platform::WallTime time;
    std::string text;
    std::uint64_t sequence;
  };
  void writerLoop();
  void waitForWork(std::unique_lock<std::mutex>& lock);
  void flushSinks(std::unique_lock<std::mutex>& lock, const std::vector<spdlog::sink_ptr>& sinks);
  void deliver(const Message& message, const std::vector<spdlog::sink_ptr>& sinks);
  std::uint64_t enqueue(LogKind kind, std::string text);
  void waitFlushed(std::uint64_t sequence);

  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable delivered_;
  std::deque<Message> queue_;
  std::vector<spdlog::sink_ptr> sinks_;
  ClockFunction clock_;
  std::uint64_t nextSequence_ = 1;
  std::uint64_t deliveredSequence_ = 0;
  std::uint64_t flushRequested_ = 0;
  std::uint64_t flushedSequence_ = 0;
  // When the oldest message not yet flushed reached the sinks.
  std::chrono::steady_clock::time_point unflushedSince_;
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace klaxo
