/*
 * Exercises the bridge calls that depend on the application delegate and on the permissions of the
 * platform. hideIfLaunchAgent looks at the arguments the delegate was launched with and passes
 * messages to the shell's plugin. getNativeStatus combines the push registration, the notification
 * permission and the location state into one reply, and it may have to wait for the user to answer
 * a prompt. A test sets up the delegate, the permission centre or the location manager first and
 * then makes the call.
 */
#include <gtest/gtest.h>

#include "AppDelegateFixture.h"
#include "KLXFixture.h"
#include "platform/sim/SimulatedNotificationCenter.h"

namespace klaxo::testing {
namespace {

using platform::LocationAuthorizationStatus;
using platform::sim::SimulatedNotificationCenter;

// The bridge's shell methods with a launched application delegate.
class KLXShellTest : public KLXTest {
 protected:
  // Builds a new delegate each time, so the arguments of an earlier launch do not carry over.
  void launch(std::vector<std::string> arguments) {
    delegate = std::make_shared<AppDelegate>(fake.env(), shell, *module);
    application->setDelegate(delegate);
    delegate->willFinishLaunchingWithOptions(*application, {std::move(arguments)});
  }
  // The permission the simulator keeps, over the recording centre.
  std::shared_ptr<SimulatedNotificationCenter> simulatedPermission(SimulatedNotificationCenter::Policy policy) {
    // A prompt is answered by the title of its button, so a test has to use the same wording as
    // given here.
    auto center = std::make_shared<SimulatedNotificationCenter>(
        notifications, *application, fake.env().scheduler->mainQueue(),
        SimulatedNotificationCenter::PromptButtons{.deny = "Cancel", .allow = "OK"});
    center->setPolicy(policy);
    fake.env().userNotificationCenter = center;
    return center;
  }

  // Members are destroyed in reverse order, so the delegate goes before the module and the shell
  // it was built with.
  RecordingShell shell;
  std::shared_ptr<PushNotificationModule> module =
      std::make_shared<PushNotificationModule>(*notifications, *application, fake.env().scheduler->mainQueue());
  std::shared_ptr<AppDelegate> delegate;
};

TEST_F(KLXShellTest, HideIfLaunchAgentHidesOncePerLaunchAgentArgument) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> messages;
  };
  // The argument must match exactly, including its letter case, and each match sends its own
  // message: LaunchAgent given twice hides twice, launchagent not at all.
  for (const auto& c : {Case{{}, {}}, Case{{"--verbose"}, {}}, Case{{"LaunchAgent"}, {"hide"}},
                        Case{{"LaunchAgent", "x", "LaunchAgent"}, {"hide", "hide"}}, Case{{"launchagent"}, {}}}) {
    // Each round gets a new plugin, so that the messages compared belong to this launch alone.
    shell.plugin = std::make_shared<RecordingPlugin>();
    launch(c.arguments);
    auto reply = call("hideIfLaunchAgent", nlohmann::json::array());
    EXPECT_EQ(reply["value"], true) << reply;
    EXPECT_EQ(shell.plugin->messages, c.messages) << c.arguments.size();
  }
}

TEST_F(KLXShellTest, HideIfLaunchAgentWithoutPluginOrDelegateStillResolvesTrue) {
  auto reply = call("hideIfLaunchAgent", nlohmann::json::array());  // no delegate at all
  EXPECT_EQ(reply["value"], true);
  // This time there is a delegate, but its shell has no plugin to send the message to.
  shell.plugin = nullptr;
  launch({"LaunchAgent"});
  reply = call("hideIfLaunchAgent", nlohmann::json::array());
  EXPECT_EQ(reply["value"], true);
}

TEST(KLXShellStatusTableTest, BackgroundLocationFollowsTheAuthorization) {
  using S = LocationAuthorizationStatus;
  EXPECT_EQ(KLX::backgroundLocationStatus(S::NotDetermined), "Undetermined");
  // Permission while the app is in use does not extend to the background, yet it is reported as
  // Undetermined and not as Denied.
  EXPECT_EQ(KLX::backgroundLocationStatus(S::AuthorizedWhenInUse), "Undetermined");
  EXPECT_EQ(KLX::backgroundLocationStatus(S::Restricted), "Denied");
  EXPECT_EQ(KLX::backgroundLocationStatus(S::Denied), "Denied");
  EXPECT_EQ(KLX::backgroundLocationStatus(S::AuthorizedAlways), "Granted");
  // The value 9 matches none of the statuses above and shows what the mapping returns for one it
  // does not know.
  EXPECT_EQ(KLX::backgroundLocationStatus(static_cast<S>(9)), "Error");
}

// Both tables through the bridge: the push registration with the permission,
// and the location authorization of the device.
TEST_F(KLXShellTest, NativeStatusCombinesPushRegistrationPermissionAndLocation) {
  struct Case {
    bool registered;
    SimulatedNotificationCenter::Policy policy;
    LocationAuthorizationStatus location;
    bool servicesOn;
    const char* push;
    const char* background;
  };
  using P = SimulatedNotificationCenter::Policy;
  using S = LocationAuthorizationStatus;
  // The permission outweighs the registration: under Deny the push status is Disabled whether or
  // not a token arrived. Retry needs an allowed permission together with a failed registration.
  // Switched-off location services change only locationEnabledStatus; the Denied in the third row
  // comes from the authorization.
  for (const auto& c : {Case{true, P::Allow, S::AuthorizedAlways, true, "Enabled", "Granted"},
                        Case{true, P::Deny, S::AuthorizedWhenInUse, true, "Disabled", "Undetermined"},
                        Case{false, P::Allow, S::Denied, false, "Retry", "Denied"},
                        Case{false, P::Deny, S::NotDetermined, true, "Disabled", "Undetermined"}}) {
    // Each round delivers a token or an error, so that the outcome of the round before does not
    // stand.
    if (c.registered) {
      application->deliverPushToken("token-1");
    } else {
      application->deliverPushRegistrationError("no push service");
    }
    simulatedPermission(c.policy);
    manager->status = c.location;
    manager->servicesEnabled = c.servicesOn;
    auto reply = call("getNativeStatus", nlohmann::json::array());
    // The extra parentheses are needed because the macro would otherwise split the braced list at
    // its commas.
    EXPECT_EQ(reply["value"], (nlohmann::json{{"pushNotificationsStatus", c.push},
                                              {"locationEnabledStatus", c.servicesOn ? "Enabled" : "Disabled"},
                                              {"backgroundLocationStatus", c.background},
                                              {"debug", "Not monitoring locations."}}))
        << reply;
  }
}

// With "ask" the request shows the prompt; the status settles once the
// user answers, and the answer stands for the next request.
TEST_F(KLXShellTest, NativeStatusWaitsForThePermissionPrompt) {
  simulatedPermission(SimulatedNotificationCenter::Policy::Ask);
  application->deliverPushToken("token-1");
  // Uses send because call expects exactly one reply after running the queues, and there is none
  // while the prompt is open.
  send("getNativeStatus", nlohmann::json::array());
  fake.runUntilIdle();
  EXPECT_TRUE(replies.empty());
  ASSERT_TRUE(application->pendingAlert());
  ASSERT_TRUE(application->answerAlert(std::string("OK")));
  fake.runUntilIdle();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["value"]["pushNotificationsStatus"], "Enabled");
  auto again = call("getNativeStatus", nlohmann::json::array());
  EXPECT_EQ(again["value"]["pushNotificationsStatus"], "Enabled");
  EXPECT_FALSE(application->pendingAlert());
}

TEST_F(KLXShellTest, NativeStatusRejectsWhenThePlatformCannotAnswer) {
  // An empty pointer stands for a platform that provides no location manager. The whole call then
  // rejects, instead of resolving with Error for the location part alone.
  fake.env().locationManagerFactory = [] { return std::shared_ptr<platform::LocationManager>(); };
  auto reply = call("getNativeStatus", nlohmann::json::array());
  EXPECT_EQ(reply["type"], "reject");
  EXPECT_EQ(reply["code"], "GET_NATIVE_STATUS_FAILED");
  EXPECT_EQ(reply["message"], "Get native status failed");
  EXPECT_EQ(reply["error"]["domain"], "pembra");
  EXPECT_EQ(reply["error"]["code"], 837617);
}

}  // namespace
}  // namespace klaxo::testing
