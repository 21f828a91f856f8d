/*
 * Starts a host whose script stores a preference and then waits, ends it with SIGKILL and checks
 * that the value is there afterwards, so the save cannot depend on an orderly exit.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "KlaxoRunFixture.h"

namespace klaxo::platform::linux_adapter {
namespace {

TEST(HostPreferencesTest, AKilledHostKeepsWhatTheScriptStored) {
  integration::KlaxoRun klaxo;
  auto started = klaxo.start("store-and-wait.js", "");
  ASSERT_TRUE(integration::KlaxoRun::waitForOutput(started, "stored"));
  // Far beyond the store's bound, for a loaded machine.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!klaxo.preferences().contains("CurrentAoIs") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(started.pid, SIGKILL);
  auto ended = integration::KlaxoRun::wait(started, std::chrono::seconds(30));
  // The shell's form of a death by signal: 128 + 9 = 137. Any other status means the host ended
  // before the kill reached it.
  EXPECT_EQ(ended.status, 128 + SIGKILL);
  EXPECT_EQ(klaxo.preferences().value("CurrentAoIs", ""), "aoi-1,aoi-2");
}

}  // namespace
}  // namespace klaxo::platform::linux_adapter
