/*
 * Checks DesktopNotifications from both ends of a private session bus: the Notify calls that a
 * mock notification server receives, and the callbacks the client makes when that server emits
 * signals. The client lives on the scheduler's main loop, which turns while a test is inside
 * runLoopUntil, so the tests wait through serverReady, waitForNotifyCalls and settle. A test shows
 * a notification, reads the recorded call, and then emits signals with the id the mock gave out.
 * Some tests start the client before the server, or restart the server under it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "PrivateSessionBus.h"
#include "env/FakeEnv.h"
#include "platform/linux/dbus/DesktopNotifications.h"

namespace klaxo::integration {
namespace {

using platform::linux_adapter::AsioScheduler;
using platform::linux_adapter::dbus::BusConnection;
using platform::linux_adapter::dbus::DesktopNotification;
using platform::linux_adapter::dbus::DesktopNotifications;
using platform::linux_adapter::dbus::DesktopNotificationsOptions;

constexpr const char* kServer = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

struct Invoked {
  std::string key;
  std::string action;
};

// The tests copy this and change single fields. The body holds <, > and & so that escaping can be
// seen, and withoutActions is the sentence for servers that offer no buttons.
DesktopNotification urgentAlert() {
  return DesktopNotification{.key = "push-7",
                             .title = "Evacuate",
                             .body = "Leave building B <now> & meet outside",
                             .actions = {{"default", "Open"}, {"ack", "Acknowledge"}},
                             .withoutActions = "Open Klaxo to answer.",
                             .urgent = true,
                             .resident = false};
}

// The desktop's notification server played by python3-dbusmock on a bus of
// the test's own; the client under test runs on the test's main loop.
class DesktopNotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = std::make_unique<PrivateSessionBus>(directory_.path());
    auto opened =
        BusConnection::openSession(scheduler_.mainContext(), scheduler_.mainQueue(), "klaxo-test", bus_->address());
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<BusConnection>>(opened)) << std::get<std::string>(opened);
    connection_ = std::move(std::get<std::unique_ptr<BusConnection>>(opened));
  }
  // notifications_ was built on *connection_, and the connection on the bus, so they are released
  // in the reverse order.
  void TearDown() override {
    notifications_.reset();
    connection_.reset();
    bus_.reset();
  }

  void startServer(const std::string& capabilities) {
    server_ = bus_->startMock("notification_daemon", R"({"capabilities": ")" + capabilities + R"("})", "server");
    ASSERT_TRUE(bus_->waitForName(kServer));
  }

  void startClient(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    DesktopNotificationsOptions options;
    options.callTimeout = timeout;
    notifications_ = std::make_unique<DesktopNotifications>(
        *connection_,
        [this](const std::string& key, const std::string& action) {
          invoked_.push_back({key, action});
        },
        options);
  }

  // The status stays null until the client has settled what the server can do. A query that times
  // out settles it too, as the silent-server test shows.
  bool serverReady() {
    return runLoopUntil(scheduler_, [&] { return !notifications_->serverStatus().is_null(); });
  }

  // The arguments of every Notify the server received, oldest first.
  nlohmann::json notifyCalls() { return bus_->mockCalls(kServer, kPath, "Notify"); }

  bool waitForNotifyCalls(std::size_t count) {
    return runLoopUntil(scheduler_, [&] { return notifyCalls().size() >= count; });
  }

  // values holds a type and a value for each signal argument, and the number of arguments goes
  // before them: {"u", "1", "s", "ack"} has 4 strings, so 4 / 2 = 2 is passed.
  void emit(const std::string& member, const std::string& signature, const std::vector<std::string>& values) {
    std::vector<std::string> call{"EmitSignal", "sssav", kServer, member, signature, std::to_string(values.size() / 2)};
    call.insert(call.end(), values.begin(), values.end());
    ASSERT_TRUE(bus_->mockCall(kServer, kPath, call)) << member;
  }

  // Lets whatever is on the way arrive.
  void settle() {
    // Used before checking that something did not happen: the loop keeps running for 300 ms so
    // that an unwanted notification or callback has time to appear.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    runLoopUntil(scheduler_, [&] { return std::chrono::steady_clock::now() > until; });
  }

  platform::fake::TemporaryDirectory directory_;
  AsioScheduler scheduler_{1};
  std::unique_ptr<PrivateSessionBus> bus_;
  std::unique_ptr<BusConnection> connection_;
  std::unique_ptr<DesktopNotifications> notifications_;
  std::vector<Invoked> invoked_;
  pid_t server_ = -1;
};

TEST_F(DesktopNotificationsTest, AnUrgentAlertIsCriticalNeverExpiresAndItsActionsComeBack) {
  startServer("actions body");
  startClient();
  ASSERT_TRUE(serverReady());
  notifications_->show(urgentAlert());
  ASSERT_TRUE(waitForNotifyCalls(1));
  // The indexes follow the order of Notify's arguments: 0 is the application name, 1 the id to
  // replace, 3 the title, 4 the body, 5 the actions as a flat list of keys and labels, 6 the hints
  // and 7 the expiry time.
  const auto call = notifyCalls()[0];
  EXPECT_EQ(call[0]["data"], "Klaxo");
  EXPECT_EQ(call[3]["data"], "Evacuate");
  EXPECT_EQ(call[4]["data"], "Leave building B <now> & meet outside") << "no markup: the text stays as it is";
  EXPECT_EQ(call[5]["data"], nlohmann::json::array({"default", "Open", "ack", "Acknowledge"}));
  const auto& hints = call[6]["data"];
  EXPECT_EQ(hints["urgency"]["type"], "y");
  EXPECT_EQ(hints["urgency"]["data"], 2);
  EXPECT_EQ(hints["desktop-entry"]["data"], "klaxo");
  EXPECT_EQ(hints["category"]["data"], "x-klaxo.alert");
  EXPECT_EQ(call[7]["data"], 0) << "never expires";

  // The mock numbers its notifications from 1; a click on another
  // application's notification (2) is not ours.
  emit("ActionInvoked", "us", {"u", "2", "s", "default"});
  // Of the three signals only this one may get through, because "format-disk" is not among the
  // actions that were offered. Settling after the first callback gives a wrong second one time to
  // arrive.
  emit("ActionInvoked", "us", {"u", "1", "s", "ack"});
  emit("ActionInvoked", "us", {"u", "1", "s", "format-disk"});
  ASSERT_TRUE(runLoopUntil(scheduler_, [&] { return !invoked_.empty(); }));
  settle();
  ASSERT_EQ(invoked_.size(), 1U);
  EXPECT_EQ(invoked_[0].key, "push-7");
  EXPECT_EQ(invoked_[0].action, "ack");

  // An update of the same alert replaces it.
  auto update = urgentAlert();
  update.body = "All clear";
  notifications_->show(update);
  ASSERT_TRUE(waitForNotifyCalls(2));
  EXPECT_EQ(notifyCalls()[1][1]["data"], 1) << "replaces_id";
}

// The server lacks "actions", so the action list is empty and the withoutActions sentence follows
// the body after a blank line. It has "body-markup", so <, > and & must be escaped to show as
// text. Not being urgent, the notification gets urgency 1, no category, and an expiry of -1, which
// leaves the time to the server.
TEST_F(DesktopNotificationsTest, WithoutActionsTheTextSaysWhatToDoAndMarkupIsEscaped) {
  startServer("body body-markup");
  startClient();
  ASSERT_TRUE(serverReady());
  auto ordinary = urgentAlert();
  ordinary.urgent = false;
  notifications_->show(ordinary);
  ASSERT_TRUE(waitForNotifyCalls(1));
  const auto call = notifyCalls()[0];
  EXPECT_EQ(call[4]["data"], "Leave building B &lt;now&gt; &amp; meet outside\n\nOpen Klaxo to answer.");
  EXPECT_EQ(call[5]["data"], nlohmann::json::array());
  EXPECT_EQ(call[6]["data"]["urgency"]["data"], 1);
  EXPECT_FALSE(call[6]["data"].contains("category"));
  EXPECT_EQ(call[7]["data"], -1);
  EXPECT_EQ(notifications_->serverStatus()["capabilities"], nlohmann::json::array({"body", "body-markup"}));
}

TEST_F(DesktopNotificationsTest, NotificationsWaitForAServerAndPendingAlertsSurviveItsRestart) {
  startClient();
  settle();
  EXPECT_TRUE(notifications_->serverStatus().is_null());
  notifications_->show(urgentAlert());
  auto ordinary = urgentAlert();
  ordinary.key = "local-1";
  ordinary.urgent = false;
  notifications_->show(ordinary);
  // Copied from ordinary, so urgent is false and resident alone can bring it back after the
  // restart below.
  auto prompt = ordinary;
  prompt.key = "alert";
  prompt.title = "Enable Location";
  prompt.resident = true;
  notifications_->show(prompt);

  startServer("actions body");
  ASSERT_TRUE(waitForNotifyCalls(3));
  EXPECT_EQ(notifyCalls()[0][3]["data"], "Evacuate");

  // The server restarts: its notifications went with it. The urgent one and
  // the alert waiting for its answer are shown again, the ordinary one is not.
  bus_->end(server_);
  startServer("actions body");
  // The restarted mock has a record of its own, so these 2 calls are the notifications shown
  // again; settling then exposes an unwanted third.
  ASSERT_TRUE(waitForNotifyCalls(2));
  settle();
  const auto again = notifyCalls();
  ASSERT_EQ(again.size(), 2U);
  std::set<std::string> titles{again[0][3]["data"], again[1][3]["data"]};
  EXPECT_EQ(titles, (std::set<std::string>{"Evacuate", "Enable Location"}));
  EXPECT_EQ(again[0][1]["data"], 0) << "a new notification, not the old server's id";
}

// The second signal argument is the reason for closing, 1 for expired and 2 for dismissed. Expiry
// makes the client show the alert again, and the mock numbers that one 2. Dismissing 2 removes it,
// so the later click on it reaches no callback and no third Notify is sent.
TEST_F(DesktopNotificationsTest, AnExpiredUrgentAlertComesBackAndADismissedOneIsForgotten) {
  startServer("actions body");
  startClient();
  ASSERT_TRUE(serverReady());
  notifications_->show(urgentAlert());
  ASSERT_TRUE(waitForNotifyCalls(1));
  emit("NotificationClosed", "uu", {"u", "1", "u", "1"});  // expired
  ASSERT_TRUE(waitForNotifyCalls(2));
  emit("NotificationClosed", "uu", {"u", "2", "u", "2"});  // dismissed by the person
  settle();
  emit("ActionInvoked", "us", {"u", "2", "s", "ack"});
  settle();
  EXPECT_EQ(notifyCalls().size(), 2U);
  EXPECT_TRUE(invoked_.empty()) << "a dismissed notification is no longer ours";
}

TEST_F(DesktopNotificationsTest, AServerThatNeverAnswersCostsATimeoutNotTheLoop) {
  server_ = bus_->start({"/usr/bin/python3", "-m", "dbusmock", kServer, kPath, kServer}, "silent-server");
  ASSERT_TRUE(bus_->waitForName(kServer));
  ASSERT_TRUE(bus_->mockCall(kServer, kPath,
                             {"AddMethod", "sssss", kServer, "GetCapabilities", "", "as", "time.sleep(5); ret = []"}));
  // The server takes 5 s to answer, and the client gives up after 300 ms. The tick due at 0.1 s
  // falls inside that wait and must still arrive within a second.
  startClient(std::chrono::milliseconds(300));
  bool ticked = false;
  scheduler_.mainQueue().postDelayed(platform::Seconds(0.1), [&] { ticked = true; });
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(runLoopUntil(
      scheduler_, [&] { return ticked; }, std::chrono::seconds(2)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << "the loop went on meanwhile";
  // After the timeout the client goes on without buttons.
  ASSERT_TRUE(runLoopUntil(
      scheduler_, [&] { return !notifications_->serverStatus().is_null(); }, std::chrono::seconds(3)));
  EXPECT_FALSE(notifications_->offersActions());
}

TEST_F(DesktopNotificationsTest, ASecondConnectionCannotTakeAnOwnedName) {
  // nullopt means that the name was obtained; a refusal comes back as text. A bus name belongs to
  // one connection at a time, so a second connection from the same process is enough to be
  // refused.
  EXPECT_EQ(connection_->requestName("org.klaxo.Test", std::chrono::seconds(5)), std::nullopt);
  auto other = BusConnection::openSession(scheduler_.mainContext(), scheduler_.mainQueue(), "second", bus_->address());
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<BusConnection>>(other));
  auto refused =
      std::get<std::unique_ptr<BusConnection>>(other)->requestName("org.klaxo.Test", std::chrono::seconds(5));
  ASSERT_TRUE(refused.has_value());
  EXPECT_NE(refused->find("another program owns the bus name org.klaxo.Test"), std::string::npos) << *refused;
}

}  // namespace
}  // namespace klaxo::integration
