/*
 * Takes one signed-in bundle through a single long test: registration with a push token, silent
 * pushes, opened notifications, a memory warning, a URL and at last the result the bundle prints.
 * The test acts through ctl and sees the effects in the status answer, the devserver's device list
 * and the host's output. The host works in its own time, so effects that may come late are polled
 * for. The steps build on each other: the regions one push leaves behind are what a later check
 * compares with.
 */
#include <fstream>

#include "ScenarioFixture.h"

namespace klaxo::integration {
namespace {

// The application shell through `klaxo run`: the push token reaches the
// script, a silent push changes the areas, an opened notification becomes
// the script's initial notification.
class ShellEndToEndTest : public ScenarioTest {
 protected:
  ShellEndToEndTest() : ScenarioTest({"opened"}) {}
  void SetUp() override {
    ScenarioTest::SetUp();
    // The areas are on the server before the bundle starts, so they are there when the signed-in
    // host asks for them.
    server.adminJson(
        "POST", "/_admin/areas",
        nlohmann::json::array({areaElement("north", 45.0, -93.0, 200), areaElement("south", 44.0, -93.0, 200)}));
  }
  // Writing under a name again replaces the old text, which the loop over the refused pushes
  // relies on when it reuses bad.json.
  std::filesystem::path writeDocument(const std::string& name, const std::string& text) {
    auto path = klaxo.dataDirectory() / name;
    std::ofstream(path) << text;
    return path;
  }
  nlohmann::json status() {
    auto answer = ctl({"status"});
    // With these arguments parse gives a discarded value for text that is not JSON instead of
    // throwing, so a poll survives an answer it cannot read.
    return nlohmann::json::parse(answer.output, nullptr, false);
  }
  // An unreadable answer gives an empty list, which makes waitUntil try again. Sorting keeps the
  // comparisons free of the order in which the regions are listed.
  std::vector<std::string> monitoredRegions() {
    std::vector<std::string> ids;
    auto current = status();
    if (current.is_discarded()) return ids;
    for (const auto& region : current["location"]["monitoredRegions"]) ids.push_back(region["identifier"]);
    std::sort(ids.begin(), ids.end());
    return ids;
  }
};

TEST_F(ShellEndToEndTest, PushTokenSilentAreaPushAndTheOpenedNotificationReachTheScript) {
  startScenario("notifications.js", {"--location-authorization", "always", "--push-token", "tok-1", "--notifications",
                                     "allow", "LaunchAgent"});
  // The printed id means that the registration is through, so the device list can be read once,
  // without polling.
  ASSERT_FALSE(registeredDeviceId().empty()) << output();
  auto devices = server.adminJson("GET", "/_admin/devices?userId=user-1");
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]["deviceIdentifier"], "tok-1") << "the token the platform handed the script";
  ASSERT_TRUE(waitUntil([&] {
    return monitoredRegions() == std::vector<std::string>{"north", "south"};
  })) << status().dump();

  // A silent push replaces the areas: the store and the monitored regions follow.
  auto push = writeDocument("push.json", R"({"aps":{"content-available":1},"type":"aoi-update",)"
                                         R"("aois":"west,circle,-94.0,45.0,300|north,circle,-93.0,45.0,250"})");
  // The list in the push is complete: south is missing and goes, west is new, and north stays with
  // 250 in place of 200. The push puts the longitude first (-93.0,45.0), while areaElement takes
  // the latitude first (45.0, -93.0).
  auto pushed = ctl({"push", push.string()});
  ASSERT_EQ(pushed.status, 0) << pushed.output;
  EXPECT_EQ(nlohmann::json::parse(pushed.output)["delivered"], true);
  ASSERT_TRUE(waitUntil([&] {
    return monitoredRegions() == std::vector<std::string>{"north", "west"};
  })) << status().dump();
  EXPECT_TRUE(waitUntil([&] { return status()["notifications"]["lastFetchResult"] == "newData"; }));
  EXPECT_TRUE(KlaxoRun::waitForOutput(started, "Received silent push: ")) << output();

  // Pushes the platform would never deliver are refused at the door.
  for (const auto& bad : {std::string("not json"), std::string("[1,2]"),
                          R"({"type":"aoi-update","aois":")" + std::string(5000, 'x') + R"("})"}) {
    // Each document is bad in another way: no JSON at all, JSON that is an array, and a proper
    // object with more than 5000 characters. The message shows only the first 40 of them.
    auto refused = ctl({"push", writeDocument("bad.json", bad).string()});
    EXPECT_EQ(refused.status, 1) << bad.substr(0, 40) << refused.output;
  }
  // A non-text "aois" fails the fetch and keeps the areas.
  auto malformed = ctl({"push", writeDocument("malformed.json", R"({"type":"aoi-update","aois":[1]})").string()});
  ASSERT_EQ(malformed.status, 0) << malformed.output;
  // The push before left newData here, so failed can only come from this one.
  EXPECT_TRUE(waitUntil([&] { return status()["notifications"]["lastFetchResult"] == "failed"; }));
  // One read is enough, because the fetch has already reported its result.
  EXPECT_EQ(monitoredRegions(), (std::vector<std::string>{"north", "west"}));

  // The user opens a notification; a second one only logs.
  auto response = writeDocument("response.json", R"({"identifier":"n-1","title":"Storm warning",)"
                                                 R"("body":"Go inside","userInfo":{"eventId":"ev-9"}})");
  auto opened = ctl({"notification-response", response.string()});
  ASSERT_EQ(opened.status, 0) << opened.output;
  EXPECT_EQ(nlohmann::json::parse(opened.output)["completed"], true);
  // The command succeeds although n-1 is already the initial notification; the log line below and
  // the identifier in the result show that n-1 stays.
  auto second = ctl({"notification-response", writeDocument("second.json", R"({"identifier":"n-2"})").string()});
  ASSERT_EQ(second.status, 0) << second.output;
  EXPECT_EQ(ctl({"notification-response", writeDocument("odd.json", R"({"userInfo":"text"})").string()}).status, 1);

  auto memory = ctl({"memory-warning"});
  EXPECT_EQ(memory.status, 0) << memory.output;
  auto url = ctl({"open-url", "com.tarvel.pembra:/oauthredirect?code=x&state=y"});
  ASSERT_EQ(url.status, 0) << url.output;
  // A well-formed URL that no one takes is still a successful command with opened false, whereas
  // text that is no URL ends with status 1.
  EXPECT_EQ(nlohmann::json::parse(url.output)["opened"], false) << "no sign-in flow runs";
  EXPECT_EQ(ctl({"open-url", "no scheme here"}).status, 1);

  EXPECT_TRUE(KlaxoRun::waitForOutput(started, "APPDELEGATE: initial notification is set, ignoring user's response"));
  EXPECT_TRUE(KlaxoRun::waitForOutput(started, "Low memory event received from OS in UIApplicationDelegate."));
  EXPECT_NE(output().find("Becoming active."), std::string::npos);
  // The bundle waits for this file before its last phase, so whatever the result has to show must
  // happen above this line.
  signal("opened");
  int exitStatus = -1;
  auto result = finish(exitStatus);
  ASSERT_EQ(exitStatus, 0) << result;
  EXPECT_EQ(result["permissions"], (nlohmann::json{{"alert", true}, {"badge", true}, {"sound", true}}));
  EXPECT_EQ(result["initialBefore"], nullptr);
  EXPECT_EQ(result["initial"]["identifier"], "n-1");
  EXPECT_EQ(result["initial"]["userInfo"], (nlohmann::json{{"eventId", "ev-9"}}));
  EXPECT_EQ(result["nativeStatus"]["pushNotificationsStatus"], "Enabled");
  EXPECT_EQ(result["nativeStatus"]["backgroundLocationStatus"], "Granted");
  EXPECT_EQ(result["hidden"], true);
}

}  // namespace
}  // namespace klaxo::integration
