/*
 * Checks posting order, delays, cancellation and the current-queue test on a scheduler whose time
 * moves only by hand. The tests post closures that append names to one shared list and then
 * compare that list. runUntilIdle runs what is already due and leaves the clock alone, while
 * advance moves the clock and runs what falls due on the way. The last test holds the manual
 * scheduler and the Asio one to the same promise.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "env/FakeEnv.h"
#include "platform/linux/AsioScheduler.h"

namespace klaxo::platform::fake {
namespace {

class SchedulerTest : public ::testing::Test {
 protected:
  // Declared before the scheduler, whose initializer already takes this pointer.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  ManualScheduler scheduler{clock};
  std::vector<std::string> ran;
  auto record(std::string name) {
    // The name is captured by value because the closure runs after record has returned.
    return [this, name] { ran.push_back(name); };
  }
};

TEST_F(SchedulerTest, NothingRunsUntilAsked) {
  scheduler.mainQueue().post(record("a"));
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(scheduler.runUntilIdle(), 1u);
  EXPECT_EQ(ran, std::vector<std::string>{"a"});
}

TEST_F(SchedulerTest, TasksRunInPostingOrderAcrossQueues) {
  auto serial = scheduler.makeSerialQueue("serial");
  scheduler.mainQueue().post(record("main1"));
  serial->post(record("serial1"));
  scheduler.backgroundQueue(QueuePriority::High).post(record("background"));
  scheduler.mainQueue().post(record("main2"));
  scheduler.runUntilIdle();
  EXPECT_EQ(ran, (std::vector<std::string>{"main1", "serial1", "background", "main2"}));
}

TEST_F(SchedulerTest, WorkPostedByATaskRunsInTheSameIdleRun) {
  scheduler.mainQueue().post([&] {
    ran.push_back("outer");
    scheduler.mainQueue().post(record("inner"));
  });
  scheduler.runUntilIdle();
  EXPECT_EQ(ran, (std::vector<std::string>{"outer", "inner"}));
}

TEST_F(SchedulerTest, DelayedWorkRunsAtItsDueTimeInDueOrder) {
  auto start = clock->now();
  std::vector<double> seenAt;
  auto stamp = [&](std::string name) {
    return [&, name] {
      ran.push_back(name);
      seenAt.push_back(Seconds(clock->now() - start).count());
    };
  };
  scheduler.mainQueue().postDelayed(Seconds(5), stamp("five"));
  scheduler.mainQueue().postDelayed(Seconds(3), stamp("three"));
  scheduler.runUntilIdle();
  EXPECT_TRUE(ran.empty());
  scheduler.advance(Seconds(2.999));
  EXPECT_TRUE(ran.empty());
  scheduler.advance(Seconds(0.001));
  EXPECT_EQ(ran, std::vector<std::string>{"three"});
  // The clock stands at 3 s and this jump ends at 13 s, yet the second task must read 5 s: the
  // clock halts at each due time before it runs the task.
  scheduler.advance(Seconds(10));
  EXPECT_EQ(ran, (std::vector<std::string>{"three", "five"}));
  EXPECT_DOUBLE_EQ(seenAt[0], 3.0);
  EXPECT_DOUBLE_EQ(seenAt[1], 5.0);
  EXPECT_NEAR(Seconds(clock->now() - start).count(), 13.0, 1e-9);
}

TEST_F(SchedulerTest, CancelledDelayedWorkNeverRuns) {
  auto task = scheduler.mainQueue().postDelayed(Seconds(3), record("cancelled"));
  scheduler.mainQueue().postDelayed(Seconds(3), record("kept"));
  scheduler.advance(Seconds(1));
  task.cancel();
  // A cancelled task leaves the count at once, not when its due time passes.
  EXPECT_EQ(scheduler.pendingCount(), 1u);
  scheduler.advance(Seconds(5));
  EXPECT_EQ(ran, std::vector<std::string>{"kept"});
}

TEST_F(SchedulerTest, DelayedWorkPostedDuringAdvanceCountsFromItsOwnNow) {
  // A debounce that re-arms itself: 3 s after a task that ran at 2 s is 5 s.
  scheduler.mainQueue().postDelayed(Seconds(2),
                                    [&] { scheduler.mainQueue().postDelayed(Seconds(3), record("rearmed")); });
  // The first task ran at 2 s and re-armed for 5 s. Counting from the end of this advance would
  // give 7.9 s, and the next step would run nothing.
  scheduler.advance(Seconds(4.9));
  EXPECT_TRUE(ran.empty());
  scheduler.advance(Seconds(0.1));
  EXPECT_EQ(ran, std::vector<std::string>{"rearmed"});
}

TEST_F(SchedulerTest, IsCurrentOnlyInsideTheQueuesOwnTasks) {
  auto serial = scheduler.makeSerialQueue("serial");
  bool mainInside = false;
  // Starts as true so that the false expected below can only come from the task.
  bool serialInsideMain = true;
  scheduler.mainQueue().post([&] {
    mainInside = scheduler.mainQueue().isCurrent();
    serialInsideMain = serial->isCurrent();
  });
  scheduler.runUntilIdle();
  EXPECT_TRUE(mainInside);
  EXPECT_FALSE(serialInsideMain);
  EXPECT_FALSE(scheduler.mainQueue().isCurrent());
}

// The test scheduler runs both in order on the caller's thread; the host's
// runs the second on another thread; both return only after both ran.
TEST(SchedulerRunConcurrentlyTest, RunsBothBeforeReturning) {
  auto manual = std::make_shared<platform::fake::ManualScheduler>(std::make_shared<platform::fake::ManualClock>());
  platform::linux_adapter::AsioScheduler asio(1);
  const std::pair<platform::Scheduler*, bool> cases[] = {{manual.get(), false}, {&asio, true}};
  for (const auto& [scheduler, otherThread] : cases) {
    std::thread::id first, second;
    scheduler->runConcurrently([&] { first = std::this_thread::get_id(); },
                               [&] { second = std::this_thread::get_id(); });
    EXPECT_EQ(first, std::this_thread::get_id());
    // A default id means the second closure never ran. Without this check the asio case would pass
    // anyway, as a default id also differs from this thread's.
    EXPECT_NE(second, std::thread::id());
    EXPECT_EQ(second != std::this_thread::get_id(), otherThread);
  }
}

}  // namespace
}  // namespace klaxo::platform::fake
