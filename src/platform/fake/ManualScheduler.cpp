/*
 * Runs queued tasks in virtual time on the calling thread. The queues are thin labels: posting on
 * one ends in schedule, which puts the task into a single map ordered by due time and sequence
 * number. runOneDue takes the first entry off that map, and runUntilIdle and advance repeat it,
 * the latter moving the clock from one due time to the next. The map is locked only while it is
 * read or changed, not while a task runs.
 */
#include "platform/fake/ManualScheduler.h"

#include "platform/QueueTracking.h"

namespace klaxo::platform::fake {

// Monotonic time starts at one hour instead of zero, so a moment up to an hour before the start is
// still not negative.
ManualClock::ManualClock(WallTime start) : wall_(start), monotonic_(MonotonicTime(std::chrono::hours(1))) {}

WallTime ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

MonotonicTime ManualClock::monotonicNow() const {
  std::lock_guard lock(mutex_);
  return monotonic_;
}

void ManualClock::advance(Seconds delta) {
  std::lock_guard lock(mutex_);
  auto step = std::chrono::duration_cast<std::chrono::nanoseconds>(delta);
  wall_ += std::chrono::duration_cast<WallTime::duration>(step);
  monotonic_ += std::chrono::duration_cast<MonotonicTime::duration>(step);
}

class ManualScheduler::ManualQueue : public Queue {
 public:
  ManualQueue(ManualScheduler& owner, std::string label) : owner_(owner), label_(std::move(label)) {}
  void post(Task task) override { owner_.schedule(this, Seconds(0), std::move(task)); }
  DelayedTask postDelayed(Seconds delay, Task task) override { return owner_.schedule(this, delay, std::move(task)); }
  // True only while runOneDue is running a task of this queue, since that is where the scope is
  // set.
  bool isCurrent() const override { return CurrentQueueScope::isRunning(this); }
  const std::string& label() const override { return label_; }

 private:
  ManualScheduler& owner_;
  std::string label_;
};

ManualScheduler::ManualScheduler(std::shared_ptr<ManualClock> clock)
    : clock_(std::move(clock)),
      main_(std::make_unique<ManualQueue>(*this, "main")),
      backgroundDefault_(std::make_unique<ManualQueue>(*this, "background.default")),
      backgroundHigh_(std::make_unique<ManualQueue>(*this, "background.high")) {}

ManualScheduler::~ManualScheduler() = default;

Queue& ManualScheduler::mainQueue() { return *main_; }

Queue& ManualScheduler::backgroundQueue(QueuePriority priority) {
  return priority == QueuePriority::High ? *backgroundHigh_ : *backgroundDefault_;
}

std::shared_ptr<Queue> ManualScheduler::makeSerialQueue(const std::string& label) {
  return std::make_shared<ManualQueue>(*this, label);
}

DelayedTask ManualScheduler::schedule(const Queue* queue, Seconds delay, Task task) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  // A negative delay would give a due time in the past and let the task overtake those already
  // due.
  if (delay < Seconds(0)) delay = Seconds(0);
  auto due = clock_->monotonicNow() + std::chrono::duration_cast<MonotonicTime::duration>(delay);
  std::lock_guard lock(mutex_);
  // The sequence number keeps keys distinct; with equal keys emplace would drop the second task.
  // Two tasks due at the same moment run as 0, then 1.
  tasks_.emplace(Key{due, nextSequence_++}, Entry{queue, std::move(task), cancelled});
  return DelayedTask(cancelled);
}

bool ManualScheduler::runOneDue(MonotonicTime limit) {
  Entry entry;
  {
    std::lock_guard lock(mutex_);
    auto first = tasks_.begin();
    if (first == tasks_.end() || limit < first->first.due) return false;
    entry = std::move(first->second);
    tasks_.erase(first);
  }
  // The lock is released by now, so the task may post or cancel others. A cancelled entry is
  // dropped without running, and the result is still true so that the caller goes on to the
  // entries behind it.
  if (!entry.cancelled->load()) {
    CurrentQueueScope scope(entry.queue);
    entry.task();
  }
  return true;
}

std::size_t ManualScheduler::runUntilIdle() {
  std::size_t count = 0;
  while (runOneDue(clock_->monotonicNow())) ++count;
  return count;
}

// With tasks due in 1 s and 3 s, advance(2 s) moves to 1 s, runs the first, moves on to 2 s and
// leaves the second waiting.
std::size_t ManualScheduler::advance(Seconds delta) {
  auto target = clock_->monotonicNow() + std::chrono::duration_cast<MonotonicTime::duration>(delta);
  // Tasks already due run before the clock moves, so they see the old time and what they post can
  // still fall within the target.
  std::size_t count = runUntilIdle();
  for (;;) {
    MonotonicTime nextDue;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty() || target < tasks_.begin()->first.due) break;
      nextDue = tasks_.begin()->first.due;
    }
    // Move both clocks to the task's due time so that it sees its own "now".
    if (clock_->monotonicNow() < nextDue) clock_->advance(nextDue - clock_->monotonicNow());
    count += runUntilIdle();
  }
  if (clock_->monotonicNow() < target) clock_->advance(target - clock_->monotonicNow());
  return count + runUntilIdle();
}

std::size_t ManualScheduler::pendingCount() const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  // Cancelling only sets a flag; the entry stays in the map until its due time, so it has to be
  // skipped here.
  for (const auto& [key, entry] : tasks_) {
    if (!entry.cancelled->load()) ++count;
  }
  return count;
}

}  // namespace klaxo::platform::fake
