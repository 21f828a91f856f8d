#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Clock.h"
#include "platform/Scheduler.h"

namespace klaxo::platform::fake {

// A clock that moves only when told. Both the wall clock and the monotonic
// clock move together.
class ManualClock : public Clock {
 public:
  // Starts at 2026-01-01T00:00:00Z unless given another date.
  explicit ManualClock(WallTime start = WallTime(std::chrono::seconds(1767225600)));
  WallTime now() const override;
  MonotonicTime monotonicNow() const override;
  void advance(Seconds delta);

 private:
  mutable std::mutex mutex_;
  WallTime wall_;
  MonotonicTime monotonic_;
};

// Every queue of the scheduler runs on the thread that calls runUntilIdle or
// advance, in order of due time, then of posting. Tasks may be posted from
// any thread; nothing runs until the test asks for it.
class ManualScheduler : public Scheduler {
 public:
  explicit ManualScheduler(std::shared_ptr<ManualClock> clock);
  ~ManualScheduler() override;

  Queue& mainQueue() override;
  Queue& backgroundQueue(QueuePriority priority) override;
  std::shared_ptr<Queue> makeSerialQueue(const std::string& label) override;

  // Runs every task that is due now, including those that due tasks post.
  // Returns the number of tasks run.
  std::size_t runUntilIdle();
  // Moves virtual time forward, running each delayed task at its due time.
  std::size_t advance(Seconds delta);
  // Number of tasks waiting, due or not (cancelled ones excluded).
  std::size_t pendingCount() const;

  const std::shared_ptr<ManualClock>& clock() const { return clock_; }

 private:
  class ManualQueue;
  struct Key {
    MonotonicTime due;
    std::uint64_t sequence;
    bool operator<(const Key& other) const {
      return due < other.due || (due == other.due && sequence < other.sequence);
    }
  };
  struct Entry {
    const Queue* queue;
    Task task;
    std::shared_ptr<std::atomic<bool>> cancelled;
  };
  DelayedTask schedule(const Queue* queue, Seconds delay, Task task);
  bool runOneDue(MonotonicTime limit);

  std::shared_ptr<ManualClock> clock_;
  mutable std::mutex mutex_;
  std::map<Key, Entry> tasks_;
  std::uint64_t nextSequence_ = 0;
  std::unique_ptr<ManualQueue> main_;
  std::unique_ptr<ManualQueue> backgroundDefault_;
  std::unique_ptr<ManualQueue> backgroundHigh_;
};

}  // namespace klaxo::platform::fake
