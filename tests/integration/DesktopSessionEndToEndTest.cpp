/*
 * Runs the klaxo program on a private session bus and follows two features through it from end to
 * end. In the first test a push sent through ctl becomes a notification on the mock server, and a
 * click on it comes back in the script's result. In the second, tokens kept in the keyring are
 * found again by a host started later. The bus address reaches the program through its
 * environment, so the mock or the keyring has to be up before startScenario.
 */
#include <fstream>

#include "PrivateSessionBus.h"
#include "ScenarioFixture.h"

namespace klaxo::integration {
namespace {

constexpr const char* kServer = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// `klaxo run` in a desktop session of the test's own: a session bus with the
// desktop's notification server played by python3-dbusmock.
class DesktopSessionEndToEndTest : public ScenarioTest {
 protected:
  DesktopSessionEndToEndTest() : ScenarioTest({"opened", "end"}) {}
  void SetUp() override {
    ScenarioTest::SetUp();
    bus.startMock("notification_daemon", R"({"capabilities": "actions body persistence"})", "server");
    ASSERT_TRUE(bus.waitForName(kServer));
  }
  // Points a host at this test's bus, so two hosts started with it share one desktop session.
  std::map<std::string, std::string> session() const { return {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}; }
  // With exceptions turned off, output that is not JSON gives a discarded value and parse does not
  // throw.
  nlohmann::json status() { return nlohmann::json::parse(ctl({"status"}).output, nullptr, false); }
  nlohmann::json notifyCalls() { return bus.mockCalls(kServer, kPath, "Notify"); }

  // Declared before bus, which takes its path when constructed and is destroyed before the
  // directory is.
  platform::fake::TemporaryDirectory busDirectory;
  PrivateSessionBus bus{busDirectory.path()};
};

TEST_F(DesktopSessionEndToEndTest, AnUrgentPushIsACriticalNotificationWhoseClickReachesTheScript) {
  startScenario("notifications.js",
                {"--location-authorization", "always", "--push-token", "tok-1", "--notifications", "allow"}, session());
  ASSERT_FALSE(registeredDeviceId().empty()) << output();
  ASSERT_TRUE(waitUntil([&] { return !status()["desktop"]["notificationServer"].is_null(); })) << status().dump();
  const auto desktop = status()["desktop"];
  EXPECT_EQ(desktop["busName"], "com.tarvel.pembra.Klaxo");
  EXPECT_EQ(desktop["notificationServer"]["capabilities"], nlohmann::json::array({"actions", "body", "persistence"}));

  // A second host in the same desktop session is refused, whatever its data directory.
  KlaxoRun second;
  // The same bus address is what puts this host into the first one's session. It must exit with
  // status 2 and say why, not run beside the first.
  auto refused = second.run("notifications.js", server.baseUrl(), session(), std::chrono::seconds(30));
  EXPECT_EQ(refused.status, 2) << refused.output;
  EXPECT_NE(refused.output.find("another Klaxo host already runs in this desktop session"), std::string::npos)
      << refused.output;

  const auto push = klaxo.dataDirectory() / "push.json";
  // The id comes back as the opened notification's identifier, and eventId, which lies outside
  // aps, comes back under userInfo; both are checked in the script's result.
  std::ofstream(push) << R"({"id":"alert-1","aps":{"alert":{"title":"Evacuate","body":"Leave building B"}},)"
                      << R"("eventId":"ev-9"})";
  auto pushed = ctl({"push", push.string()});
  ASSERT_EQ(pushed.status, 0) << pushed.output;
  ASSERT_TRUE(waitUntil([&] { return !notifyCalls().empty(); })) << output();
  const auto call = notifyCalls().back();
  EXPECT_EQ(call[3]["data"], "Evacuate");
  EXPECT_EQ(call[4]["data"], "Leave building B");
  EXPECT_EQ(call[5]["data"], nlohmann::json::array({"default", "Open"}));
  EXPECT_EQ(call[6]["data"]["urgency"]["data"], 2);
  EXPECT_EQ(call[6]["data"]["desktop-entry"]["data"], "klaxo");
  EXPECT_EQ(call[7]["data"], 0);

  // The person clicks it: the mock numbered it 1.
  ASSERT_TRUE(bus.mockCall(kServer, kPath,
                           {"EmitSignal", "sssav", kServer, "ActionInvoked", "us", "2", "u", "1", "s", "default"}));
  signal("opened");
  signal("end");
  int exitStatus = -1;
  auto result = finish(exitStatus);
  ASSERT_EQ(exitStatus, 0) << result;
  EXPECT_EQ(result["initial"]["identifier"], "alert-1") << result.dump();
  EXPECT_EQ(result["initial"]["userInfo"]["eventId"], "ev-9");
}

// The signed-in user's tokens are kept in the Secret Service (gnome-keyring
// here), not in the file, and a new host finds them there.
TEST_F(DesktopSessionEndToEndTest, TokensSurviveARestartInTheSecretService) {
  // The keyring has to be there before the host starts, so that the host's status can name
  // secret-service as its keychain.
  ASSERT_TRUE(bus.startKeyring());
  startScenario("notifications.js",
                {"--location-authorization", "always", "--push-token", "tok-1", "--notifications", "allow"}, session());
  ASSERT_FALSE(registeredDeviceId().empty()) << output();
  EXPECT_EQ(status()["desktop"]["keychain"], "secret-service") << status().dump();
  signal("opened");
  signal("end");
  int exitStatus = -1;
  finish(exitStatus);
  ASSERT_EQ(exitStatus, 0) << output();
  const auto keychainFiles = klaxo.dataDirectory() / "Keychain";
  EXPECT_TRUE(!std::filesystem::exists(keychainFiles) || std::filesystem::is_empty(keychainFiles))
      << "no tokens in the file";
  // The arguments spell a dictionary with 1 entry, item = Klaxo. The reply's first list holds the
  // unlocked matches, and there must be exactly one.
  auto item = bus.busctl({"call", "org.freedesktop.secrets", "/org/freedesktop/secrets",
                          "org.freedesktop.Secret.Service", "SearchItems", "a{ss}", "1", "item", "Klaxo"});
  ASSERT_TRUE(item.is_object()) << "the keyring answers";
  EXPECT_EQ(item["data"][0].size(), 1U) << item.dump();

  started = klaxo.start("wait-for-background.js", server.baseUrl(), session());
  ASSERT_TRUE(KlaxoRun::waitForOutput(started, "waiting")) << output();
  // No step here signs in again. The second host uses the same data directory and bus, with the
  // keyring still running, so authorized can become true from the stored tokens.
  EXPECT_TRUE(waitUntil([&] { return status()["authorized"] == true; })) << status().dump() << output();
  ASSERT_EQ(ctl({"app", "background"}).status, 0);
  EXPECT_EQ(KlaxoRun::wait(started, std::chrono::seconds(30)).status, 0);
  started = {};
}

}  // namespace
}  // namespace klaxo::integration
