#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/linux/AsioScheduler.h"

namespace klaxo::platform::linux_adapter {
namespace {

// Cancelling takes the task off the host's timer at once: its closure is
// released, and a process with nothing else to do is not woken for it an
// hour later.
TEST(AsioSchedulerTest, CancellingReleasesTheTimerAndItsTask) {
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
TEST(AsioSchedulerTest, OutOfRangeDelaysAreSafe) {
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
}  // namespace klaxo::platform::linux_adapter
