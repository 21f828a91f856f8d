/*
 * Tests a gate that lets one holder in at a time and hands over to the next waiter on leave().
 * Entry is asynchronous: the callback runs on the queue given to enter(), so each test has to
 * drain the fake scheduler before looking at the steps. A waiter may bring a deadline and a second
 * callback, and exactly one of its two callbacks runs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "env/FakeEnv.h"
#include "pembra/Shared/AsyncGate.h"

namespace klaxo {
namespace {

class AsyncGateTest : public ::testing::Test {
 protected:
  platform::Queue& main() { return fake.env().scheduler->mainQueue(); }
  platform::fake::FakeEnv fake;
  std::shared_ptr<AsyncGate> gate = std::make_shared<AsyncGate>();
  std::vector<std::string> steps;
};

TEST_F(AsyncGateTest, AdmitsOneHolderAtATimeInArrivalOrder) {
  gate->enter(main(), [&] { steps.push_back("first"); });
  gate->enter(main(), [&] { steps.push_back("second"); });
  gate->enter(main(), [&] { steps.push_back("third"); });
  fake.runUntilIdle();
  EXPECT_EQ(steps, std::vector<std::string>{"first"});
  // Each leave() admits just one waiter, so three entries need three calls before the gate is
  // free.
  gate->leave();
  fake.runUntilIdle();
  gate->leave();
  fake.runUntilIdle();
  EXPECT_EQ(steps, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_TRUE(gate->isHeld());
  gate->leave();
  EXPECT_FALSE(gate->isHeld());
}

TEST_F(AsyncGateTest, AWaiterWithADeadlineGivesUpOnceAndNeverEnters) {
  gate->enter(main(), [&] { steps.push_back("holder"); });
  gate->enter(
      main(), [&] { steps.push_back("entered"); }, platform::Seconds(60), [&] { steps.push_back("gave up"); });
  fake.advance(59);
  EXPECT_EQ(steps, std::vector<std::string>{"holder"});
  // Now 61 seconds in, past the 60 second deadline, while the holder is still inside.
  fake.advance(2);
  gate->leave();
  fake.runUntilIdle();
  EXPECT_EQ(steps, (std::vector<std::string>{"holder", "gave up"}));
  EXPECT_FALSE(gate->isHeld()) << "the one that gave up is not handed the gate";
}

TEST_F(AsyncGateTest, AWaiterAdmittedInTimeLeavesNoTimerBehind) {
  gate->enter(main(), [&] { steps.push_back("holder"); });
  gate->enter(
      main(), [&] { steps.push_back("entered"); }, platform::Seconds(60), [&] { steps.push_back("gave up"); });
  fake.runUntilIdle();
  gate->leave();
  fake.runUntilIdle();
  EXPECT_EQ(fake.scheduler().pendingCount(), 0u) << "an idle process does not wake up for a wait that ended";
  // Goes well past the deadline to show that "gave up" does not follow an entry.
  fake.advance(120);
  EXPECT_EQ(steps, (std::vector<std::string>{"holder", "entered"}));
}

}  // namespace
}  // namespace klaxo
