/*
 * Drives device registration, the area refresh and the stored device id through the script bridge,
 * with the server's answers supplied by the test. A registration asks for the device list, creates
 * the device and then fetches the areas of interest. The call settles once the device is created,
 * while presence starts later, when areas have arrived and the caller did not ask to skip
 * location. The push token and the device id live in AppPreferences, where they outlast a single
 * call.
 */
#include "KLXFixture.h"

namespace klaxo::testing {
namespace {

using platform::fake::makeJsonResponse;

// The coordinates of a point come longitude first, so this lies at 44.9 north and 93.1 west, with
// a radius of 250 metres.
std::string areaElement(const std::string& id) {
  return R"({"id":")" + id +
         R"(","name":"Lobby","geometryValue":{"geometry":{"type":"Point","coordinates":[-93.1,44.9]},"properties":{"radiusInM":250}}})";
}

// The bridge's device methods: registration, areas and the device's id.
class KLXDeviceTest : public KLXTest {
 protected:
  KLXDeviceTest() {
    signIn();
    // With full permission in place, inactive presence in a test cannot be put down to a missing
    // authorization.
    manager->status = platform::LocationAuthorizationStatus::AuthorizedAlways;
  }
  // Answers the device list (empty), the creation and the areas.
  void answerRegistration(const std::string& areas) {
    // The answers have to be queued in the order in which a registration sends its requests.
    http->enqueue(makeJsonResponse(200, R"({"data":[],"partial":false,"next":null})"));
    http->enqueue(makeJsonResponse(201, R"({"id":"d-1"})"));
    http->enqueue(makeJsonResponse(200, R"({"data":[)" + areas + "]}"));
  }
};

TEST_F(KLXDeviceTest, RegisterDeviceResolvesBeforeTheAreasArriveAndThenEnablesLocation) {
  http->enqueue(makeJsonResponse(200, R"({"data":[],"partial":false,"next":null})"));
  http->enqueue(makeJsonResponse(201, R"({"id":"d-1"})"));
  // The area request is held.
  send("registerDevice", {"push-1", false});
  fake.runUntilIdle();
  // The third request is still open at this point, so a reply here shows that the script does not
  // wait for the areas.
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["type"], "resolve");
  EXPECT_EQ(replies[0]["value"], true);
  EXPECT_EQ(AppPreferences::installed().deviceToken().value_or(""), "push-1");
  EXPECT_EQ(AppPreferences::installed().userDeviceId().value_or(""), "d-1");
  ASSERT_EQ(http->requestCount(), 3u);
  EXPECT_EQ(http->requests()[2].url, "https://acme.example/api/v1/areas-of-interest?syncedDeviceTypes=desktop");
  EXPECT_FALSE(engine().isPresenceActive());
  ASSERT_TRUE(http->releaseHeld(makeJsonResponse(200, R"({"data":[)" + areaElement("A1") + "]}")));
  fake.runUntilIdle();
  EXPECT_TRUE(engine().isPresenceActive());
}

TEST_F(KLXDeviceTest, NoLocationRequestWithoutAreasOrWhenAskedToSkipIt) {
  struct Case {
    std::string areas;
    bool skip;
  };
  // Each round takes away one condition: the first has no areas, the second has an area but asks
  // to skip location.
  for (const auto& c : std::vector<Case>{{"", false}, {areaElement("A1"), true}}) {
    engine().shutdownLocationServices();
    answerRegistration(c.areas);
    auto reply = call("registerDevice", {"push-1", c.skip});
    EXPECT_EQ(reply["value"], true);
    EXPECT_FALSE(engine().isPresenceActive()) << c.skip;
    // Clears the id so that the next round starts as an unregistered device again.
    AppPreferences::installed().setUserDeviceId(std::nullopt);
  }
}

TEST_F(KLXDeviceTest, AFailedRegistrationRejectsWithItsReasonAndKeepsTheToken) {
  http->enqueue(makeJsonResponse(200, R"({"data":[],"partial":false,"next":null})"));
  http->enqueue(makeJsonResponse(
      400, R"({"status":400,"reason":[{"field":"deviceIdentifier","type":"device-limit-exceeded"}]})"));
  // The type in the server's reason picks the code the script sees: device-limit-exceeded arrives
  // as DEVICE_LIMIT_EXCEEDED, not as the REGISTER_DEVICE_FAILED used for refused arguments.
  auto reply = call("registerDevice", {"push-2", false});
  EXPECT_EQ(reply["type"], "reject") << reply;
  EXPECT_EQ(reply["code"], "DEVICE_LIMIT_EXCEEDED");
  EXPECT_EQ(reply["message"], "Unable to register this device with the server.");
  EXPECT_EQ(reply["error"]["domain"], "pembra");
  EXPECT_EQ(reply["error"]["code"], 32432311);
  EXPECT_EQ(reply["error"]["userInfo"], nlohmann::json::object());
  EXPECT_EQ(AppPreferences::installed().deviceToken().value_or(""), "push-2");
}

TEST_F(KLXDeviceTest, RegisterDeviceRefusesArgumentsOfTheWrongKind) {
  // The second argument must be a real boolean: "yes" is not converted and null does not stand for
  // false. The check comes before the first request, so nothing reaches the server.
  for (const auto& arguments :
       {nlohmann::json{7, false}, nlohmann::json{"push", "yes"}, nlohmann::json{"push", nullptr}}) {
    auto reply = call("registerDevice", arguments);
    EXPECT_EQ(reply["type"], "reject") << arguments;
    EXPECT_EQ(reply["code"], "REGISTER_DEVICE_FAILED") << arguments;
  }
  EXPECT_EQ(http->requestCount(), 0u);
}

TEST_F(KLXDeviceTest, RefreshAoisResolvesAtOnceAndLogsWhenDone) {
  LogCapture log;
  // A handler that returns no result leaves the request open until releaseHeld answers it.
  http->setHandler([](const platform::HttpRequest&) -> std::optional<platform::HttpResult> { return std::nullopt; });
  send("refreshAois", nlohmann::json::array());
  fake.runUntilIdle();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["value"], true);
  EXPECT_FALSE(log.contains("Areas of Interest update complete."));
  ASSERT_TRUE(http->releaseHeld(makeJsonResponse(503, "")));
  fake.runUntilIdle();
  EXPECT_TRUE(log.contains("Areas of Interest update complete.")) << "whatever the outcome";
}

TEST_F(KLXDeviceTest, GetUserDeviceIdResolvesTheIdOrNull) {
  EXPECT_EQ(call("getUserDeviceId", nlohmann::json::array())["value"], nullptr);
  AppPreferences::installed().setUserDeviceId(std::string("d-9"));
  EXPECT_EQ(call("getUserDeviceId", nlohmann::json::array())["value"], "d-9");
}

}  // namespace
}  // namespace klaxo::testing
