/*
 * Follows lock and sleep from the system bus to the application in two halves. The first has a
 * mocked logind emit signals and checks which of them LoginSessions passes to its callbacks. The
 * second calls DesktopLifecycle directly and checks how the two conditions together move a
 * simulated application between background and active. Both compare an ordered record of events,
 * so a surplus or misplaced one fails the test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "SystemBusTest.h"
#include "host/DesktopLifecycle.h"
#include "platform/linux/dbus/LoginSessions.h"
#include "platform/memory/NotificationCenter.h"

namespace klaxo::integration {
namespace {

using platform::linux_adapter::dbus::LoginSessionEvents;
using platform::linux_adapter::dbus::LoginSessions;

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";

// logind played by python3-dbusmock's template on a bus of the test's own,
// which stands for the system bus.
class LoginSessionsTest : public SystemBusTest {
 protected:
  void SetUp() override {
    SystemBusTest::SetUp();
    bus.startSystemMock("logind", "logind");
    // The mock calls below address this name, so it has to be on the bus first.
    ASSERT_TRUE(bus.waitForName(kLogind));
    // The template's GetUser does not turn the number into a path.
    mock({"AddMethod", "sssss", "org.freedesktop.login1.Manager", "GetUser", "u", "o",
          "ret = dbus.ObjectPath('/org/freedesktop/login1/user/%d' % args[0])"});
    // One session belongs to the user running the test and one to a different uid, which gives the
    // filtering by user something to leave out.
    mock({"AddSession", "ssusb", "mine", "seat0", std::to_string(::getuid()), "me", "true"});
    mock({"AddSession", "ssusb", "theirs", "seat1", std::to_string(::getuid() + 1000), "other", "true"});
  }

  // The assertion leaves only this helper, not the calling test, though the test is still marked
  // as failed. The message names the mock method that went wrong.
  void mock(std::vector<std::string> call) { ASSERT_TRUE(bus.mockCall(kLogind, kManagerPath, call)) << call[0]; }
  void sessionCall(const std::string& session, const std::string& member) {
    ASSERT_FALSE(bus.busctl({"call", kLogind, "/org/freedesktop/login1/session/" + session,
                             "org.freedesktop.login1.Session", member})
                     .is_null());
  }
  // logind sends PrepareForSleep with true before the machine sleeps and false after it wakes. In
  // the arguments, "sssav" ends in an array of variants, so "1" is its length and "b" the type of
  // its one element.
  void sleep(bool start) {
    mock({"EmitSignal", "sssav", "org.freedesktop.login1.Manager", "PrepareForSleep", "b", "1", "b",
          start ? "true" : "false"});
  }

  std::unique_ptr<LoginSessions> sessions;
  std::vector<std::string> heard;
};

TEST_F(LoginSessionsTest, ThisUsersLockAndTheMachinesSleepAreHeardAndOtherSessionsAreNot) {
  sessions = std::make_unique<LoginSessions>(
      *connection,
      LoginSessionEvents{.lockChanged = [&](bool locked) { heard.push_back(locked ? "locked" : "unlocked"); },
                         .sleepChanged = [&](bool sleeping) { heard.push_back(sleeping ? "sleeping" : "awake"); }},
      ::getuid());
  // The session list fills in while the loop runs. Signals sent before it is known could be
  // missed, so the test waits for it here.
  ASSERT_TRUE(runLoopUntil(scheduler, [&] { return !sessions->sessions().empty(); }));
  EXPECT_EQ(sessions->sessions(), std::set<std::string>{"/org/freedesktop/login1/session/mine"});

  // Sent first, so that if the other user's lock were heard, it would show up as an extra "locked"
  // in the record.
  sessionCall("theirs", "Lock");
  sessionCall("mine", "Lock");
  sessionCall("mine", "Unlock");
  sleep(true);
  sleep(false);
  // This wait ends at four events. The loop is then left to settle, so that a fifth could still
  // arrive before the exact comparison.
  ASSERT_TRUE(runLoopUntil(scheduler, [&] { return heard.size() >= 4; })) << ::testing::PrintToString(heard);
  settle();
  EXPECT_EQ(heard, (std::vector<std::string>{"locked", "unlocked", "sleeping", "awake"}));
}

// What the application hears: the platform's lifecycle, in its order.
class RecordingDelegate : public platform::ApplicationDelegate {
 public:
  // Not recorded, since the tests look only at changes after launch.
  bool willFinishLaunchingWithOptions(platform::Application&, const platform::LaunchOptions&) override { return true; }
  void applicationDidBecomeActive(platform::Application&) override { calls.push_back("didBecomeActive"); }
  void applicationDidEnterBackground(platform::Application&) override { calls.push_back("didEnterBackground"); }
  void applicationWillEnterForeground(platform::Application&) override { calls.push_back("willEnterForeground"); }
  std::vector<std::string> calls;
};

TEST(DesktopLifecycleTest, LockAndSleepSendTheApplicationToTheBackgroundUntilBothEnd) {
  platform::fake::FakeEnv fake;
  platform::NotificationCenter center;
  platform::sim::SimulatedApplication application(fake.scheduler().mainQueue(), center);
  auto delegate = std::make_shared<RecordingDelegate>();
  application.setDelegate(delegate);
  // Counts calls of the callback given to DesktopLifecycle, which is expected once per wake from
  // sleep.
  int resumes = 0;
  host::DesktopLifecycle lifecycle(application, [&] { ++resumes; });

  lifecycle.setLocked(true);
  lifecycle.setSleeping(true);
  // The wake ends only one of the two conditions. The lock still holds, so the application stays
  // in the background, yet the resume callback runs already.
  lifecycle.setSleeping(false);
  // The application works on the fake environment's main queue, and what is queued there runs only
  // when the test drives it.
  fake.runUntilIdle();
  EXPECT_EQ(application.state(), platform::ApplicationState::Background) << "still locked";
  EXPECT_EQ(resumes, 1) << "the regions are checked after the resume";
  lifecycle.setLocked(false);
  fake.runUntilIdle();
  EXPECT_EQ(application.state(), platform::ApplicationState::Active);
  // Lock and sleep overlapped, yet there is one didEnterBackground: the second condition adds no
  // further transition, and the return comes only with the unlock.
  EXPECT_EQ(delegate->calls,
            (std::vector<std::string>{"didEnterBackground", "willEnterForeground", "didBecomeActive"}));

  // Moved elsewhere while locked (`klaxo ctl app inactive`): the unlock leaves it there.
  lifecycle.setLocked(true);
  application.setState(platform::ApplicationState::Inactive);
  lifecycle.setLocked(false);
  fake.runUntilIdle();
  // The unlock brings back only an application that is still in the background. Here the state was
  // set to Inactive in between, so it is not forced to Active.
  EXPECT_EQ(application.state(), platform::ApplicationState::Inactive);
}

}  // namespace
}  // namespace klaxo::integration
