/*
 * Linux memory pressure handling is checked in stages: parsing the kernel's text, deciding whether
 * a sample deserves a warning, writing the trigger, and running the monitor on the real kernel.
 * The gate keeps state between calls, so the order of its samples matters.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <asio/io_context.hpp>

#include "base/FileDescriptor.h"
#include "env/FakeEnv.h"
#include "platform/linux/MemoryPressure.h"

namespace klaxo {
namespace {

using platform::linux_adapter::MemoryPressureGate;
using platform::linux_adapter::MemoryPressureSample;
using platform::linux_adapter::parseMemoryPressure;

// An empty average means the text must be refused; total is then ignored.
struct ParseCase {
  const char* text;
  std::optional<double> average;
  std::uint64_t total;
};

// The "some" line may come second and may lack a final newline. A non-numeric or above-100
// average, a missing total or a negative one refuses the whole sample.
TEST(MemoryPressureTest, ReadsTheSomeLineAndRefusesWhatIsNotOne) {
  const ParseCase cases[] = {
      {"some avg10=1.25 avg60=0.50 avg300=0.10 total=123456\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=7\n", 1.25,
       123456},
      {"full avg10=0.00 avg60=0.00 avg300=0.00 total=7\nsome avg10=0.00 avg60=0.00 avg300=0.00 total=0", 0.0, 0},
      {"", std::nullopt, 0},
      {"some avg10=abc avg60=0.00 avg300=0.00 total=1\n", std::nullopt, 0},
      {"some avg10=1.00 avg60=0.00 avg300=0.00\n", std::nullopt, 0},
      {"some avg10=101.00 avg60=0.00 avg300=0.00 total=1\n", std::nullopt, 0},
      {"some avg10=1.00 avg60=0.00 avg300=0.00 total=-5\n", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    auto sample = parseMemoryPressure(c.text);
    ASSERT_EQ(sample.has_value(), c.average.has_value()) << c.text;
    if (!sample) continue;
    EXPECT_DOUBLE_EQ(sample->someAverage10, *c.average) << c.text;
    EXPECT_EQ(sample->someTotalMicroseconds, c.total) << c.text;
  }
}

// The last argument is the growth of the total, in microseconds, that a warning needs. At 2 s the
// total has grown by 199,000 against a minimum of 1, so it warns; at 32 s exactly 30 s have
// passed, which is enough. At 70 s the time is fine but the growth is 100, far below 150,000.
TEST(MemoryPressureTest, OnlyRealWaitingWarnsAndAtMostOncePer30Seconds) {
  MemoryPressureGate gate;
  const auto start = MemoryPressureGate::Clock::time_point{} + std::chrono::hours(1);
  auto at = [&](int seconds) { return start + std::chrono::seconds(seconds); };
  EXPECT_FALSE(gate.admit({0, 1000}, at(0), 0)) << "the first sample is the baseline";
  EXPECT_FALSE(gate.admit({0, 1000}, at(1), 1)) << "an event without growth is spurious";
  EXPECT_TRUE(gate.admit({5, 200000}, at(2), 1));
  EXPECT_FALSE(gate.admit({9, 900000}, at(20), 1)) << "within 30 s of the last warning";
  EXPECT_TRUE(gate.admit({9, 1900000}, at(32), 1));
  EXPECT_FALSE(gate.admit({9, 1900100}, at(70), 150000)) << "polling asks for 150 ms of waiting";
}

TEST(MemoryPressureTest, TheTriggerIsWrittenWithItsTerminatingNul) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  FileDescriptor reading(ends[0]);
  FileDescriptor writing(ends[1]);
  ASSERT_TRUE(platform::linux_adapter::armMemoryPressureTrigger(writing.get()));
  char buffer[64];
  const auto size = ::read(reading.get(), buffer, sizeof buffer);
  // The text has 19 characters and the NUL makes 20; without the explicit length the expected
  // string would stop before the NUL.
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(size)), std::string("some 150000 2000000\0", 20));
}

// On this machine's kernel, when it lets this process arm a trigger.
TEST(MemoryPressureTest, ArmsTheKernelsTriggerWhereItIsAllowed) {
  platform::fake::FakeEnv fake;
  asio::io_context context;
  platform::linux_adapter::MemoryPressureMonitor monitor(context, fake.scheduler().mainQueue(), [] {});
  if (monitor.mode() == "unavailable") GTEST_SKIP() << "this kernel has no memory pressure information";
  if (monitor.mode() == "polling") GTEST_SKIP() << "this kernel gives no trigger to this process";
  EXPECT_EQ(monitor.mode(), "trigger");
  // Newer kernels may report once right after arming; after that nothing
  // happens while there is no pressure, and no timer is pending.
  context.poll();
  // poll runs handlers that are ready and does not block, so zero here means the first call left
  // nothing that keeps firing.
  EXPECT_EQ(context.poll(), 0U);
}

}  // namespace
}  // namespace klaxo
