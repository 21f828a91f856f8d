/*
 * Checks that logout reports to the tracked events before it deletes the device, and that late
 * answers to those reports have no effect. The constructor builds a signed-in user with a device,
 * a monitored area and two tracked events, then forgets the requests this caused. The HTTP handler
 * answers only the deletion, so each test decides if and when the event reports get their answers.
 */
#include "CountingStore.h"
#include "KLXFixture.h"
#include "platform/memory/FixedDevice.h"

namespace klaxo::testing {
namespace {

using platform::fake::makeHttpResponse;
using platform::fake::makeJsonResponse;

// The bridge's logout with tracked events: the signed-out reports, the
// device deletion, and answers that arrive after the user has gone.
class KLXSignOutTest : public KLXTest {
 protected:
  KLXSignOutTest() {
    signIn();
    fake.env().device = device;
    engine().tracks = true;
    platform::Location here;
    here.latitude = 44.97;
    here.longitude = -93.26;
    here.horizontalAccuracy = 10;
    manager->currentLocation = here;
    AppPreferences::installed().setUserDeviceId(std::string("d-1"));
    AppPreferences::installed().setDeviceToken(std::string("tok-1"));
    activate({area("A1", 44.9, -93.1, 250)});
    AppPreferences::installed().setTrackingEventIds(std::vector<std::string>{"e1", "e2"});
    // Both events are tracked, but only e1 is known, so the late answers meet one event of each
    // sort.
    engine().setKnownEvents({"e1"});
    fake.runUntilIdle();
    // Setting up sends requests of its own. They are dropped so that sent() lists only what logout
    // causes.
    http->clearRequests();
  }
  // Answers the deletion of the device with answer; holds everything else.
  void answerDeletion(platform::HttpResult answer) {
    // An empty result keeps a request unanswered until a test calls releaseHeld(). The event
    // reports are therefore still open when logout returns.
    http->setHandler([answer](const platform::HttpRequest& request) -> std::optional<platform::HttpResult> {
      if (request.method != "DELETE") return std::nullopt;
      return answer;
    });
  }
  std::vector<std::string> sent() {
    std::vector<std::string> lines;
    for (const auto& request : http->requests()) lines.push_back(request.method + " " + request.url);
    return lines;
  }
  std::size_t scriptEvents(const std::string& name) {
    return std::count_if(replies.begin(), replies.end(), [&](const nlohmann::json& reply) {
      return reply.value("type", "") == "event" && reply.value("event", "") == name;
    });
  }

  std::shared_ptr<platform::FixedDevice> device = std::make_shared<platform::FixedDevice>("Desk", "OS 1");
};

TEST_F(KLXSignOutTest, EventsHearOfTheSignOutBeforeTheDeviceIsDeleted) {
  answerDeletion(makeHttpResponse(204));
  // Logout resolves although neither event report has been answered: it waits for no tracking
  // server.
  auto reply = call("logout", nlohmann::json::array());
  EXPECT_EQ(reply["type"], "resolve") << reply;
  EXPECT_EQ(reply["value"], true);
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        "POST https://acme.example/api/v1/tracking-events/e1/activities",
                        "POST https://acme.example/api/v1/tracking-events/e2/activities",
                        "DELETE https://acme.example/api/v1/users/u1/devices/d-1",
                    }));
  for (const auto& request : http->requests()) {
    if (request.method != "POST") continue;
    EXPECT_EQ(nlohmann::json::parse(request.body)["state"], "logged-out");
  }
  EXPECT_FALSE(AppPreferences::installed().userId());
  EXPECT_FALSE(AppPreferences::installed().userDeviceId());
  EXPECT_TRUE(AppPreferences::installed().trackingEventIds().empty());
  EXPECT_TRUE(manager->monitoredRegions().empty());
  EXPECT_TRUE(storedIds().empty());
  // The device token outlives the sign-out; only the user's own device id is dropped.
  EXPECT_EQ(AppPreferences::installed().deviceToken(), "tok-1");
}

TEST_F(KLXSignOutTest, TrackingAnswersAfterSignOutChangeNothing) {
  answerDeletion(makeHttpResponse(204));
  call("logout", nlohmann::json::array());
  ASSERT_FALSE(AppPreferences::installed().userId());
  // Clears what logout itself produced, so that the event count below covers only the time after
  // it.
  replies.clear();
  // The server ends the known event and refuses the other one.
  ASSERT_TRUE(http->releaseHeld(makeJsonResponse(404, R"({"error":"not found"})")));
  ASSERT_TRUE(http->releaseHeld(makeJsonResponse(200, R"({"state":"permission-denied"})")));
  // Gives delayed work the chance to run. Without it, the checks that nothing happened could
  // simply come too early.
  fake.advance(10);
  EXPECT_EQ(scriptEvents("onTrackingEventComplete"), 0u);
  EXPECT_FALSE(AppPreferences::installed().panicButtonData());
  EXPECT_TRUE(AppPreferences::installed().trackingEventIds().empty());
  EXPECT_FALSE(application->pendingAlert());
  EXPECT_FALSE(AppPreferences::installed().userId());
}

}  // namespace
}  // namespace klaxo::testing
