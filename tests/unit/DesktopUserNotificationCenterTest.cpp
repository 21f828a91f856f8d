#include <gtest/gtest.h>
#include <stdlib.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "LogCapture.h"
#include "env/FakeEnv.h"
#include "platform/linux/DesktopUserNotificationCenter.h"
#include "platform/logging/Logging.h"
#include "platform/sim/SimulatedApplication.h"

namespace klaxo {
namespace {

using platform::NotificationRequest;
using platform::Seconds;

class DesktopUserNotificationCenterTest : public ::testing::Test {
 protected:
  // No desktop session: delivery only logs.
  DesktopUserNotificationCenterTest() { unsetenv("DBUS_SESSION_BUS_ADDRESS"); }
  std::size_t deliveries(const std::string& identifier) {
    const std::string text = log.text(), needle = "Local notification " + identifier + ":";
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
  }

  platform::fake::FakeEnv fake;
  testing::LogCapture log;
  platform::linux_adapter::DesktopUserNotificationCenter center{fake.scheduler()};
};

TEST_F(DesktopUserNotificationCenterTest, FiresOnceAfterItsInterval) {
  std::optional<std::optional<std::string>> completed;
  center.addNotificationRequest({"n1", "Title", "Body", Seconds(3), false},
                                [&](std::optional<std::string> error) { completed = error; });
  fake.runUntilIdle();
  ASSERT_TRUE(completed);
  EXPECT_FALSE(*completed);
  fake.advance(2.9);
  EXPECT_EQ(deliveries("n1"), 0u);
  fake.advance(0.1);
  EXPECT_EQ(deliveries("n1"), 1u);
  fake.advance(10);
  EXPECT_EQ(deliveries("n1"), 1u);
}

TEST_F(DesktopUserNotificationCenterTest, RemovingAllCancelsPendingRequestsAndSameIdentifierReplaces) {
  center.addNotificationRequest({"gone", "T", "B", Seconds(3), false}, {});
  center.addNotificationRequest({"twice", "T", "first", Seconds(3), false}, {});
  center.removeAllPendingNotificationRequests();
  center.addNotificationRequest({"twice", "T", "second", Seconds(1), false}, {});
  center.addNotificationRequest({"twice", "T", "third", Seconds(2), false}, {});
  fake.advance(5);
  EXPECT_EQ(deliveries("gone"), 0u);
  EXPECT_EQ(deliveries("twice"), 1u);
  EXPECT_NE(log.text().find("T - third"), std::string::npos);
}

// A stand-in notify-send that records its arguments and pid, and hangs when
// the body says so, as one does when no notification service answers.
TEST_F(DesktopUserNotificationCenterTest, NotifySendGetsTheTextsAndOneThatHangsIsStopped) {
  platform::fake::TemporaryDirectory bin;
  const auto script = bin.path() / "notify-send";
  std::ofstream(script) << "#!/bin/sh\necho $$ > \"$0.pid\"\nprintf '%s\\n' \"$@\" > \"$0.args\"\n"
                           "[ \"$4\" = hang ] && exec sleep 60\nexit 0\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  const std::string path = std::getenv("PATH");
  setenv("PATH", (bin.path().string() + ":" + path).c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
  platform::linux_adapter::DesktopUserNotificationCenter quick(fake.scheduler(), std::chrono::milliseconds(200));
  auto read = [&](const char* suffix) {
    std::ifstream in(script.string() + suffix);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  for (const std::string body : {"Leave now - 'all' \"of\" you", "hang"}) {
    quick.addNotificationRequest({"n", "Flood $HOME", body, Seconds(0), false}, {});
    fake.advance(0);
    fake.runUntilIdle();
    EXPECT_EQ(read(".args"), "--app-name=Klaxo\n--\nFlood $HOME\n" + body + "\n");
    const pid_t child = std::stoi(read(".pid"));
    EXPECT_NE(::kill(child, 0), 0) << "the child is gone and reaped";
  }
  Logging::shared().flush();
  EXPECT_EQ(log.text().find("notify-send did not finish in time"), log.text().rfind("notify-send did not finish"));
  EXPECT_NE(log.text().find("notify-send did not finish in time"), std::string::npos);
  setenv("PATH", path.c_str(), 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace klaxo
