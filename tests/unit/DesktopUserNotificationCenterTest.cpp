/*
 * Checks when local notifications are delivered, replaced or cancelled, and how a click on one
 * returns to the application. Time is virtual: requests wait on the fake scheduler until the test
 * advances it. The fixture counts deliveries by their log lines, while the desktop test passes its
 * own callback to collect what would be shown and then feeds clicks back through respond.
 */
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
  std::size_t deliveries(const std::string& identifier) {
    // The colon ends the identifier, so counting n1 does not also count n10.
    const std::string text = log.text(), needle = "Local notification " + identifier + ":";
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
  }

  platform::fake::FakeEnv fake;
  testing::LogCapture log;
  // Declared after fake because it is built with that environment's scheduler.
  platform::linux_adapter::DesktopUserNotificationCenter center{fake.scheduler()};
};

TEST_F(DesktopUserNotificationCenterTest, FiresOnceAfterItsInterval) {
  // The outer optional tells whether the completion ran, the inner one whether it got an error.
  // Success is therefore a set outer value holding an empty one.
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
  // The second request is due at 1 second and its replacement at 2. Advancing by 5 passes both
  // times, so a replaced request that was still scheduled would show up as a second delivery.
  center.addNotificationRequest({"twice", "T", "second", Seconds(1), false}, {});
  center.addNotificationRequest({"twice", "T", "third", Seconds(2), false}, {});
  fake.advance(5);
  EXPECT_EQ(deliveries("gone"), 0u);
  EXPECT_EQ(deliveries("twice"), 1u);
  EXPECT_NE(log.text().find("T - third"), std::string::npos);
}

// What reaches the desktop, and what comes back when the person clicks it.
TEST(DesktopUserNotificationCenterDesktopTest, ShowsOnTheDesktopAndAClickComesBackWithThePayload) {
  platform::fake::FakeEnv fake;
  std::vector<platform::linux_adapter::dbus::DesktopNotification> shown;
  platform::linux_adapter::DesktopUserNotificationCenter center(
      fake.scheduler(), [&](platform::linux_adapter::dbus::DesktopNotification notification) {
        shown.push_back(std::move(notification));
      });
  std::vector<platform::NotificationResponse> responses;
  center.setResponder([&](const platform::NotificationResponse& response) { responses.push_back(response); });

  // With an interval of zero the notification is delivered by runUntilIdle, without advancing the
  // clock.
  NotificationRequest urgent{"push-9", "Evacuate", "Leave now", Seconds(0), false};
  urgent.userInfo = {{"id", "push-9"}, {"aps", {{"alert", "Leave now"}}}};
  urgent.interruptionLevel = platform::InterruptionLevel::Critical;
  center.addNotificationRequest(urgent, {});
  center.addNotificationRequest({"reminder", "Reminder", "Open the app", Seconds(0), false}, {});
  fake.runUntilIdle();
  ASSERT_EQ(shown.size(), 2U);
  EXPECT_EQ(shown[0].key, "notification:push-9");
  EXPECT_TRUE(shown[0].urgent);
  EXPECT_FALSE(shown[1].urgent);
  ASSERT_EQ(shown[0].actions.size(), 1U);
  EXPECT_EQ(shown[0].actions[0].key, "default");

  // Of these three keys only the first names a notification that was shown. An identifier never
  // shown and a key without the notification: prefix give no response, so the responder runs once.
  center.respond("notification:push-9", "default");
  center.respond("notification:never-shown", "default");
  center.respond("alert", "default");
  ASSERT_EQ(responses.size(), 1U);
  EXPECT_EQ(responses[0].notification.identifier, "push-9");
  EXPECT_EQ(responses[0].notification.userInfo, urgent.userInfo);
  // The desktop's action key default is translated into the platform's own identifier before the
  // responder sees it.
  EXPECT_EQ(responses[0].actionIdentifier, platform::NotificationResponse::kDefaultActionIdentifier);
}

}  // namespace
}  // namespace klaxo
