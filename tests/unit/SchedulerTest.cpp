#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "env/FakeEnv.h"
#include "platform/linux/AsioScheduler.h"

namespace klaxo::platform::fake {
namespace {

class SchedulerTest : public ::testing::Test {
 protected:
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  ManualScheduler scheduler{clock};
  std::vector<std::string> ran;
  auto record(std::string name) {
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
  EXPECT_EQ(scheduler.pendingCount(), 1u);
  scheduler.advance(Seconds(5));
  EXPECT_EQ(ran, std::vector<std::string>{"kept"});
}

TEST_F(SchedulerTest, DelayedWorkPostedDuringAdvanceCountsFromItsOwnNow) {
  // A debounce that re-arms itself: 3 s after a task that ran at 2 s is 5 s.
  scheduler.mainQueue().postDelayed(Seconds(2),
                                    [&] { scheduler.mainQueue().postDelayed(Seconds(3), record("rearmed")); });
  scheduler.advance(Seconds(4.9));
  EXPECT_TRUE(ran.empty());
  scheduler.advance(Seconds(0.1));
  EXPECT_EQ(ran, std::vector<std::string>{"rearmed"});
}

TEST_F(SchedulerTest, IsCurrentOnlyInsideTheQueuesOwnTasks) {
  auto serial = scheduler.makeSerialQueue("serial");
  bool mainInside = false;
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
TEST(RunConcurrently, RunsBothBeforeReturning) {
  auto manual = std::make_shared<platform::fake::ManualScheduler>(std::make_shared<platform::fake::ManualClock>());
  platform::linux_adapter::AsioScheduler asio(1);
  const std::pair<platform::Scheduler*, bool> cases[] = {{manual.get(), false}, {&asio, true}};
  for (const auto& [scheduler, otherThread] : cases) {
    std::thread::id first, second;
    scheduler->runConcurrently([&] { first = std::this_thread::get_id(); },
                               [&] { second = std::this_thread::get_id(); });
    EXPECT_EQ(first, std::this_thread::get_id());
    EXPECT_NE(second, std::thread::id());
    EXPECT_EQ(second != std::this_thread::get_id(), otherThread);
  }
}

// Cancelling takes the task off the host's timer at once: its closure is
// released, and a process with nothing else to do is not woken for it an
// hour later.
TEST(AsioDelayedTask, CancellingReleasesTheTimerAndItsTask) {
  platform::linux_adapter::AsioScheduler asio(1);
  auto token = std::make_shared<int>(0);
  const std::weak_ptr<int> watched = token;
  auto task = asio.mainQueue().postDelayed(Seconds(3600), [token = std::move(token)] {});
  ASSERT_FALSE(watched.expired());
  task.cancel();
  task.cancel();
  int turns = 0;
  std::function<void()> check = [&] {
    if (watched.expired() || ++turns == 1000) return asio.stopMainLoop();
    asio.mainQueue().post(check);
  };
  asio.mainQueue().post(check);
  asio.runMainLoop();
  EXPECT_TRUE(watched.expired());
}

// A delay below zero or NaN runs as soon as possible; a huge or infinite one
// waits (capped) instead of overflowing the timer's integer clock.
TEST(AsioDelays, OutOfRangeDelaysAreSafe) {
  platform::linux_adapter::AsioScheduler asio(1);
  auto& main = asio.mainQueue();
  std::vector<std::string> ran;
  const auto note = [&](std::string what) { return [&ran, what] { ran.push_back(what); }; };
  main.postDelayed(Seconds(std::nan("")), note("nan"));
  main.postDelayed(Seconds(-5), note("negative"));
  auto huge = main.postDelayed(Seconds(1e300), note("huge"));
  auto infinite = main.postDelayed(Seconds(std::numeric_limits<double>::infinity()), note("infinite"));
  main.postDelayed(Seconds(0.01), [&] {
    huge.cancel();
    infinite.cancel();
    asio.stopMainLoop();
  });
  asio.runMainLoop();
  EXPECT_EQ(ran, (std::vector<std::string>{"nan", "negative"}));
}

}  // namespace
}  // namespace klaxo::platform::fake
