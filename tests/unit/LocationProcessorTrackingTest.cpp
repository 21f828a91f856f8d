/*
 * Runs event tracking from the stored list of event ids to the posted activity documents and back
 * through the server's answers. A pass goes over the listed events and posts a document for each
 * usable id; the answer then makes the event known, keeps it listed, or ends it. Tests set
 * presence, known events and the last fix on the engine, start a pass, call runUntilIdle and
 * inspect requests, preferences, alerts and script replies. The last tests go through the bridge
 * calls and queued activities instead of calling the engine.
 */
#include <algorithm>
#include <random>

#include "KLXFixture.h"
#include "Klaxo/EventActivity.h"
#include "Klaxo/TrackingEventActivity.h"
#include "base/Time.h"
#include "pembra/SharedEngine.h"
#include "platform/memory/FixedDevice.h"

namespace klaxo::testing {
namespace {

using platform::fake::makeHttpResponse;
using platform::fake::makeJsonResponse;

// The defaults describe a moving device with valid course and speed. Tests pass negative values to
// make a reading count as missing.
platform::Location fixAt(double latitude, double longitude, double accuracy = 10, double course = 90,
                         double speed = 1.5) {
  platform::Location location;
  location.latitude = latitude;
  location.longitude = longitude;
  location.horizontalAccuracy = accuracy;
  location.course = course;
  location.speed = speed;
  return location;
}

// Event tracking on virtual time: the document, the pass, the answers, the
// tracking stream and the script's reports.
class LocationProcessorTrackingTest : public KLXTest {
 protected:
  LocationProcessorTrackingTest() {
    signIn();
    AppPreferences::installed().setUserDeviceId(std::string("d-1"));
    AppPreferences::installed().setDeviceToken(std::string("tok-1"));
    fake.env().device = device;
    device->setBatteryLevel(0.5F);
    manager->currentLocation = fixAt(44.97, -93.26);
    engine().tracks = true;
    engine().sendsPresence = true;
  }
  // Presence active with one area, tracking started for events (answers held).
  void activeWith(const std::vector<std::string>& events) {
    activate({area("A1", 44.9, -93.1, 250)});
    // Replaces the whole stored list, so a test that loops can call this again to restore events
    // that an earlier round removed.
    AppPreferences::installed().setTrackingEventIds(events);
  }
  // Other traffic goes through the same fake client, so requests are picked by their path before a
  // test counts them.
  std::vector<platform::HttpRequest> trackingRequests() {
    std::vector<platform::HttpRequest> found;
    for (const auto& request : http->requests()) {
      if (request.url.find("/tracking-events/") != std::string::npos) found.push_back(request);
    }
    return found;
  }
  nlohmann::json documentOf(const platform::HttpRequest& request) { return nlohmann::json::parse(request.body); }
  // Answers every tracking request with answer (others are held).
  void answerTracking(platform::HttpResult answer) {
    // The answer is captured by value because the handler is called after this function has
    // returned.
    http->setHandler([answer](const platform::HttpRequest& request) -> std::optional<platform::HttpResult> {
      if (request.url.find("/tracking-events/") == std::string::npos) return std::nullopt;
      return answer;
    });
  }
  std::vector<nlohmann::json> scriptEvents(const std::string& name) {
    std::vector<nlohmann::json> found;
    for (const auto& reply : replies) {
      // The defaults let replies that lack a type or event key fall through as no match instead of
      // throwing.
      if (reply.value("type", "") == "event" && reply.value("event", "") == name) found.push_back(reply);
    }
    return found;
  }

  // This initializer runs before the constructor body, so the device already exists when it is put
  // into the environment. Tests keep this pointer to change the battery level later.
  std::shared_ptr<platform::FixedDevice> device = std::make_shared<platform::FixedDevice>("Desk", "OS 1");
};

TEST_F(LocationProcessorTrackingTest, TheDocumentOfTheExample) {
  activeWith({"e1"});
  engine().setKnownEvents({"e1"});
  engine().setLastUpdatedLocation(fixAt(44.97, -93.26, 10, 90, 1.5));
  engine().setTrackingDelay(50);
  // With presence active and e1 already known, the state is "updated". Coordinates are longitude
  // first, as in GeoJSON, so fixAt(44.97, -93.26) becomes [-93.26, 44.97].
  const auto document = engine().buildTrackingUpdateWithEventId("e1");
  EXPECT_EQ(document, (nlohmann::json{
                          {"trackingEventId", "e1"},
                          {"userId", "u1"},
                          {"deviceId", "d-1"},
                          {"state", "updated"},
                          {"geometryType", "point"},
                          {"geometryValue",
                           {{"type", "feature"},
                            {"geometry", {{"type", "Point"}, {"coordinates", {-93.26, 44.97}}}},
                            {"properties", {{"accuracyInM", 10.0}, {"bearing", 90.0}, {"speedInMetersPerSec", 1.5}}}}},
                          {"pollingIntervalSecs", 50}}));
  // The comparison above would also accept 50.0, since the JSON library treats equal integers and
  // floats as the same. The type therefore needs its own check.
  EXPECT_TRUE(document["pollingIntervalSecs"].is_number_integer());
}

// Inactive presence comes first: it gives "permission-denied" and a zero position even if there is
// an override or a real fix. Otherwise an override sets the state, and without one a known event
// is "updated" and an unknown one "started".
TEST_F(LocationProcessorTrackingTest, StateAndPositionRules) {
  struct Case {
    bool active;
    bool known;
    std::optional<std::string> override;
    std::optional<platform::Location> location;
    const char* state;
    nlohmann::json coordinates;
    nlohmann::json properties;
  };
  const auto zeros = nlohmann::json{{"accuracyInM", 0.0}, {"bearing", 0.0}, {"speedInMetersPerSec", 0.0}};
  // A negative course or speed leaves its key out, while zero is a real reading and stays: course
  // -1 with speed 0 gives no bearing but a speed of 0.0. An active engine without a fix sends
  // accuracy alone, and a denial sends all three zeros.
  const std::vector<Case> cases = {
      {true, false, std::nullopt, std::nullopt, "started", {0.0, 0.0}, {{"accuracyInM", 0.0}}},
      {true,
       true,
       std::nullopt,
       fixAt(1, 2, 5, -1, 0),
       "updated",
       {2.0, 1.0},
       {{"accuracyInM", 5.0}, {"speedInMetersPerSec", 0.0}}},
      {true,
       false,
       "logged-out",
       fixAt(1, 2, 5, 0, -1),
       "logged-out",
       {2.0, 1.0},
       {{"accuracyInM", 5.0}, {"bearing", 0.0}}},
      {false, true, "logged-out", fixAt(1, 2), "permission-denied", {0.0, 0.0}, zeros},
      {false, false, std::nullopt, std::nullopt, "permission-denied", {0.0, 0.0}, zeros},
  };
  for (const auto& c : cases) {
    engine().setIsPresenceActive(c.active);
    engine().setKnownEvents(c.known ? std::set<std::string>{"e1"} : std::set<std::string>{});
    engine().setLastUpdatedLocation(c.location);
    const auto document = engine().buildTrackingUpdateWithEventId("e1", c.override);
    EXPECT_EQ(document["state"], c.state);
    EXPECT_EQ(document["geometryValue"]["geometry"]["coordinates"], c.coordinates) << c.state;
    EXPECT_EQ(document["geometryValue"]["properties"], c.properties) << c.state;
  }
  AppPreferences::installed().setUserId(std::nullopt);
  engine().setTrackingDelay(250);
  const auto anonymous = engine().buildTrackingUpdateWithEventId("e1");
  // Without a user the key stays in the document with a null value.
  EXPECT_TRUE(anonymous["userId"].is_null());
  // The text form shows that the delay is written as 250 and not as 250.0.
  EXPECT_EQ(anonymous["pollingIntervalSecs"].dump(), "250");
}

// Equality follows the hash, and the hash leaves out userId and radius: changing both keeps two
// activities equal. Changing the state makes them differ, and a null pointer equals nothing.
TEST_F(LocationProcessorTrackingTest, ActivitiesAreEqualByTheirHash) {
  TrackingEventActivity a{.trackingEventId = "e1", .userId = "u1", .state = "started", .lat = 44.97, .lng = -93.26};
  auto b = a;
  b.userId = "u2";
  b.radius = 7;
  EXPECT_TRUE(a.isEqualToActivity(&b));
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_FALSE(a.isEqualToActivity(nullptr));
  auto c = a;
  c.state = "updated";
  EXPECT_FALSE(a == c);
  EXPECT_EQ(a.description(), "e1 (started) 44.970,-93.260");
  // Unset text fields print as (null), and coordinates are padded to three decimals even at zero.
  EXPECT_EQ(TrackingEventActivity{}.description(), "(null) ((null)) 0.000,0.000");
}

// The gap is the tracking delay, 50 seconds here. A pass for the known e1 after 20 seconds is held
// back; the same pass goes out if e1 is unknown, if the wait is skipped, or if the full 50 seconds
// have passed. A pass without an event id goes out after 1 second.
TEST_F(LocationProcessorTrackingTest, TheMinimumGapHoldsBackOnlyPerEventPassesForKnownEvents) {
  struct Case {
    std::optional<std::string> event;
    bool known;
    bool skipWaitPeriod;
    double after;
    bool sent;
  };
  activeWith({"e1", "e2"});
  engine().startForegroundTracking();
  fake.runUntilIdle();
  ASSERT_TRUE(engine().isTrackingActive());
  ASSERT_EQ(engine().trackingDelay(), 50);
  for (const auto& c : std::vector<Case>{{"e1", true, false, 20, false},
                                         {"e1", false, false, 20, true},
                                         {"e1", true, true, 20, true},
                                         {std::nullopt, true, false, 1, true},
                                         {"e1", true, false, 50, true}}) {
    engine().setKnownEvents(c.known ? std::set<std::string>{"e1"} : std::set<std::string>{});
    const auto lastPass = fake.env().clock->now();
    engine().setSentTrackingUpdateAt(lastPass);
    fake.advance(c.after);
    // Cleared after the advance, so requests sent while time moved are not counted as part of the
    // pass under test.
    http->clearRequests();
    LogCapture log;
    engine().sendTrackingUpdateWithEventId(c.event, std::nullopt, c.skipWaitPeriod, false);
    fake.runUntilIdle();
    // A pass that is let through covers the whole list, e1 and e2, even when it was asked for e1
    // alone.
    EXPECT_EQ(trackingRequests().size(), c.sent ? 2u : 0u) << c.after << c.known << c.skipWaitPeriod;
    if (!c.sent) {
      EXPECT_TRUE(log.contains("Skipping compound tracking update: [\"e1\", \"e2\"]"));
      // A skipped pass leaves the sent time as it was, so the gap is still measured from the last
      // real pass.
      EXPECT_EQ(engine().sentTrackingUpdateAt(), lastPass);
    }
  }
}

TEST_F(LocationProcessorTrackingTest, APerEventPassWhilePresenceIsActiveStartsTracking) {
  activeWith({"e0"});
  // The event e1 is not listed yet. The pass appends it to the stored list, starts tracking and
  // reports e0 first, then e1.
  engine().sendTrackingUpdateWithEventId("e1", "confirmation-request");
  fake.runUntilIdle();
  EXPECT_TRUE(engine().isTrackingActive());
  EXPECT_EQ(AppPreferences::installed().trackingEventIds(), (std::vector<std::string>{"e0", "e1"}));
  const auto requests = trackingRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].url, "https://acme.example/api/v1/tracking-events/e1/activities");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].header("Content-Type").value_or(""), "application/json");
  EXPECT_EQ(requests[1].header("Authorization").value_or(""), "Bearer access-1");
  EXPECT_FALSE(requests[1].header("X-Tarvel-Client"));
  // Parsing the body and dumping it again gives the same text only if it holds no extra
  // whitespace.
  EXPECT_EQ(requests[1].body, documentOf(requests[1]).dump()) << "compact";
  EXPECT_EQ(documentOf(requests[1])["state"], "started");
  // The type stays set here because no answer has been handled yet; handling one clears it.
  EXPECT_EQ(engine().currEventType().value_or(""), "confirmation-request");
}

TEST_F(LocationProcessorTrackingTest, PassesThatEndEarly) {
  // Asking for permission: the event is not even listed.
  engine().setAskingForPermission(true);
  engine().sendTrackingUpdateWithEventId("e1", std::nullopt);
  EXPECT_TRUE(AppPreferences::installed().trackingEventIds().empty());
  engine().setAskingForPermission(false);
  // An empty list shuts tracking down.
  AppPreferences::installed().setPanicButtonData(std::string("panic"));
  LogCapture log;
  engine().sendAllTrackingUpdates();
  EXPECT_TRUE(log.contains("Tracking is active but no events to report."));
  EXPECT_FALSE(AppPreferences::installed().panicButtonData());
  // Presence active but no fix anywhere: nothing is sent.
  activeWith({"e1"});
  // Both sources of a position have to go: the manager's current fix and the engine's last one.
  // Either would give the pass something to send.
  manager->currentLocation.reset();
  engine().setLastUpdatedLocation(std::nullopt);
  engine().sendAllTrackingUpdates();
  fake.runUntilIdle();
  EXPECT_TRUE(trackingRequests().empty());
  EXPECT_TRUE(log.contains("No location information available. Skipping update."));
}

// Presence is not activated here. A denied permission needs no position, so the pass goes out for
// both listed events with zero coordinates, and the event type passed in is not kept.
TEST_F(LocationProcessorTrackingTest, DenialIsReportedWithoutAFix) {
  AppPreferences::installed().setTrackingEventIds(std::vector<std::string>{"e1", "e2"});
  engine().setHasDeniedPermission(true);
  manager->currentLocation.reset();
  engine().sendTrackingUpdateWithEventId("e1", "confirmation-request");
  fake.runUntilIdle();
  const auto requests = trackingRequests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(documentOf(request)["state"], "permission-denied");
    EXPECT_EQ(documentOf(request)["geometryValue"]["geometry"]["coordinates"], nlohmann::json({0.0, 0.0}));
  }
  EXPECT_FALSE(engine().currEventType());
}

TEST_F(LocationProcessorTrackingTest, ALogoutPassReportsEveryEventAsSignedOut) {
  activeWith({"e1", "e2"});
  // One known and one unknown event show that the logout state overrides both "updated" and
  // "started".
  engine().setKnownEvents({"e1"});
  engine().sendAllTrackingUpdatesWithLogout(true);
  fake.runUntilIdle();
  const auto requests = trackingRequests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) EXPECT_EQ(documentOf(request)["state"], "logged-out");
}

TEST_F(LocationProcessorTrackingTest, AnIdentifierIsOnePathSegment) {
  activeWith({"../x?y"});
  engine().sendAllTrackingUpdates();
  fake.runUntilIdle();
  ASSERT_EQ(trackingRequests().size(), 1u);
  // The slash becomes %2F and the question mark %3F, so the id can neither add a path level nor
  // begin a query. The dots inside a longer segment stay as they are.
  EXPECT_EQ(trackingRequests()[0].url, "https://acme.example/api/v1/tracking-events/..%2Fx%3Fy/activities");
}

// "." and ".." (stored before the bridge refused them, or from the server)
// would post to another resource ("/v1/activities"): nothing is sent.
TEST_F(LocationProcessorTrackingTest, IdsThatNameNoEventAreNeverPosted) {
  activeWith({"..", ".", "e1"});
  engine().sendAllTrackingUpdates();
  fake.runUntilIdle();
  // The two dot ids are passed over without ending the pass, so e1 behind them is still reported.
  ASSERT_EQ(trackingRequests().size(), 1u);
  EXPECT_EQ(trackingRequests()[0].url, "https://acme.example/api/v1/tracking-events/e1/activities");
}

// A 404 ends both events and empties the list. The script hears about e1 alone, because e2 was
// never acknowledged, and no alert appears since the pass was not a confirmation.
TEST_F(LocationProcessorTrackingTest, AnEndedKnownEventTellsTheScript) {
  activeWith({"e1", "e2"});
  engine().setKnownEvents({"e1"});
  AppPreferences::installed().setPanicButtonData(std::string("panic"));
  answerTracking(makeJsonResponse(404, R"({"error":"not found"})"));
  // Earlier replies are dropped so that the event count below is exact.
  replies.clear();
  engine().sendTrackingUpdateWithEventId("e1", std::nullopt, true, false);
  fake.runUntilIdle();
  EXPECT_TRUE(AppPreferences::installed().trackingEventIds().empty());
  EXPECT_TRUE(engine().knownEvents().empty());
  // Ending an event leaves the panic data present but empty; the "?" fallback would show if the
  // value were missing.
  EXPECT_EQ(AppPreferences::installed().panicButtonData().value_or("?"), "");
  EXPECT_FALSE(application->pendingAlert());
  const auto events = scriptEvents("onTrackingEventComplete");
  ASSERT_EQ(events.size(), 1u) << "only the known event";
  EXPECT_EQ(events[0]["body"], "e1");
}

// A 400 ends events just as a 404 does. Since the pass carries "confirmation-request" and the
// events are unknown, the user gets an alert.
TEST_F(LocationProcessorTrackingTest, AnEndedEventTheUserJustConfirmedWarnsOnce) {
  activeWith({"e1", "e2"});
  answerTracking(makeJsonResponse(400, R"({"status":400})"));
  engine().sendTrackingUpdateWithEventId("e1", "confirmation-request", true, false);
  fake.runUntilIdle();
  auto alert = application->pendingAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title, "Tracking Event Completed");
  ASSERT_EQ(alert->actions.size(), 1u);
  EXPECT_EQ(alert->actions[0].title, "OK");
  LogCapture log;
  EXPECT_TRUE(application->answerAlert("OK"));
  fake.runUntilIdle();
  EXPECT_TRUE(log.contains("User dismissed tracking completed warning."));
  EXPECT_FALSE(application->pendingAlert()) << "the second 400 of the pass shows no second warning";
  EXPECT_TRUE(AppPreferences::installed().trackingEventIds().empty());
  EXPECT_FALSE(engine().currEventType());
}

TEST_F(LocationProcessorTrackingTest, AnswersThatKeepTheEventListed) {
  struct Case {
    platform::HttpResult answer;
    const char* logged;
  };
  // No data, JSON that is not an object, text that is not JSON, a server error, an unexpected
  // success code and a failed connection all count as no verdict on the event. It stays listed and
  // does not become known, and the event type is cleared. Logged texts are matched as parts of a
  // line, so the last two leave their variable endings open.
  const std::vector<Case> cases = {
      {makeHttpResponse(201, ""), "Unable to post tracking event because there is no response data!."},
      {makeJsonResponse(201, "[]"), "Unable to post tracking event because we can't deserialize the response!."},
      {makeHttpResponse(200, "<html>"), "Unable to post tracking event because we can't deserialize the response!."},
      {makeJsonResponse(500, R"({"error":"boom"})"),
       "Unable to post tracking event (e1) activity: The server answered HTTP 500.."},
      {makeJsonResponse(202, "{}"), "Unable to post tracking event (e1) activity: <HTTPURLResponse> { URL: "},
      {platform::TransportError{platform::TransportError::Kind::CannotConnect, "refused"},
       "Unable to post tracking event (e1) activity: "},
  };
  for (const auto& c : cases) {
    // Restores the list and the engine state for each case, so that a result cannot carry over
    // from the case before.
    activeWith({"e1"});
    engine().setKnownEvents({});
    engine().setCurrEventType(std::string("confirmation-request"));
    answerTracking(c.answer);
    LogCapture log;
    engine().sendTrackingUpdateWithEventId("e1", std::nullopt, true, false);
    fake.runUntilIdle();
    EXPECT_TRUE(log.contains(c.logged)) << c.logged << "\n" << log.text();
    EXPECT_EQ(AppPreferences::installed().trackingEventIds(), std::vector<std::string>{"e1"});
    EXPECT_TRUE(engine().knownEvents().empty());
    EXPECT_FALSE(engine().currEventType()) << c.logged;
  }
}

TEST_F(LocationProcessorTrackingTest, AcceptedAnswersMakeTheEventKnownOrEndTracking) {
  activeWith({"e1", "e2"});
  // Both requests get this same answer naming e1, and e2 still becomes known, so the event is
  // taken from the request and not from the answer's id. The numeric id in the second answer does
  // no harm for the same reason.
  answerTracking(makeJsonResponse(201, R"({"trackingEventId":"e1","state":"started"})"));
  engine().sendAllTrackingUpdates();
  fake.runUntilIdle();
  EXPECT_TRUE(engine().knownEvents().count("e1") && engine().knownEvents().count("e2"));
  // A 200 whose state is "permission-denied" stops tracking and empties the list, although the
  // request itself succeeded.
  answerTracking(makeJsonResponse(200, R"({"trackingEventId":7,"state":"permission-denied"})"));
  engine().sendAllTrackingUpdates();
  fake.runUntilIdle();
  EXPECT_TRUE(AppPreferences::installed().trackingEventIds().empty());
  EXPECT_FALSE(engine().isTrackingActive());
  // Both requests were in flight: each answer is handled.
  EXPECT_TRUE(engine().deniedEvents().count("e1") && engine().deniedEvents().count("e2"));
}

TEST_F(LocationProcessorTrackingTest, AThousandEventsInOnePassAreEachHandledOnce) {
  std::vector<std::string> events;
  for (int i = 0; i < 1000; ++i) events.push_back("ev-" + std::to_string(i));
  activeWith(events);
  // A fixed seed gives the same sequence of picks on every run, so a failure can be repeated.
  std::mt19937 random(3);
  http->setHandler([&random](const platform::HttpRequest& request) -> std::optional<platform::HttpResult> {
    if (request.url.find("/tracking-events/") == std::string::npos) return std::nullopt;
    // A pick of 0 acknowledges the event, 1 ends it with a 404, and 2 is a 503 that leaves it
    // listed but not known.
    const int pick = static_cast<int>(random() % 3);
    if (pick == 0) return makeJsonResponse(201, R"({"state":"started"})");
    if (pick == 1) return makeJsonResponse(404, "");
    return makeJsonResponse(503, "");
  });
  engine().sendAllTrackingUpdates();
  fake.runUntilIdle();
  EXPECT_EQ(trackingRequests().size(), 1000u);
  const auto remaining = AppPreferences::installed().trackingEventIds();
  const std::set<std::string> listed(remaining.begin(), remaining.end());
  std::size_t known = 0;
  for (const auto& event : engine().knownEvents()) {
    if (event.rfind("ev-", 0) != 0) continue;  // the engine starts with a placeholder id
    ++known;
    EXPECT_TRUE(listed.count(event)) << "an acknowledged event stays listed";
  }
  const auto ended = 1000 - listed.size();
  // These two checks make sure the random mix really produced acknowledged and ended events;
  // without them the loop above could pass without testing anything.
  EXPECT_GT(known, 0u);
  EXPECT_GT(ended, 0u);
  EXPECT_EQ(http->heldCount(), 0u);
}

TEST_F(LocationProcessorTrackingTest, TheBatteryDecidesTheStream) {
  struct Case {
    float level;
    double filter;
    double delay;
  };
  // A level of 0.15 gives the coarse filter of 100 and the long delay of 250, while exactly 0.2
  // still counts as enough charge. A negative level is treated like a low battery.
  for (const auto& c : std::vector<Case>{{0.5F, 50, 50}, {0.15F, 100, 250}, {0.2F, 50, 50}, {-1.0F, 100, 250}}) {
    // Shutdown has to come first, because a start while tracking is active does not read the
    // battery again. It also empties the event list, so the next line fills it before the start.
    engine().shutdownTrackingServices();
    AppPreferences::installed().setTrackingEventIds(std::vector<std::string>{"e1"});
    device->setBatteryLevel(c.level);
    engine().startForegroundTracking();
    EXPECT_EQ(manager->distanceFilter, c.filter) << c.level;
    EXPECT_EQ(engine().trackingDelay(), c.delay) << c.level;
    EXPECT_TRUE(manager->updatingLocation);
    EXPECT_TRUE(manager->updatingHeading);
    EXPECT_EQ(manager->activityType, platform::ActivityType::Fitness);
    EXPECT_EQ(manager->pausesAutomatically, false);
    EXPECT_TRUE(manager->allowsBackground);
    EXPECT_TRUE(device->isBatteryMonitoringEnabled());
  }
}

TEST_F(LocationProcessorTrackingTest, StartingAgainWhileTrackingOnlyRunsAPass) {
  activeWith({"e1"});
  device->setBatteryLevel(0.1F);
  engine().startForegroundTracking();
  fake.runUntilIdle();
  device->setBatteryLevel(0.9F);
  // The last pass is set to this very moment, which shows that starting again does not wait for
  // the minimum gap.
  engine().setSentTrackingUpdateAt(fake.env().clock->now());
  http->clearRequests();
  LogCapture log;
  engine().startForegroundTracking();
  fake.runUntilIdle();
  EXPECT_TRUE(log.contains("Should already be tracking. Resetting timer and submitting updates if possible."));
  EXPECT_EQ(engine().trackingDelay(), 250) << "the battery is read only when the stream starts";
  EXPECT_EQ(trackingRequests().size(), 1u);
}

TEST_F(LocationProcessorTrackingTest, StopAndShutdown) {
  LogCapture log;
  engine().setCurrEventType(std::string("x"));
  // Stopping without active tracking is allowed: it logs the fact and still clears the event type.
  engine().stopForegroundTracking();
  EXPECT_TRUE(log.contains("Tracking is not active but still stopForegroundTracking()"));
  EXPECT_FALSE(engine().currEventType());

  activeWith({"e1"});
  engine().startForegroundTracking();
  engine().setKnownEvents({"e1"});
  AppPreferences::installed().setPanicButtonData(std::string("panic"));
  engine().shutdownTrackingServices();
  EXPECT_TRUE(AppPreferences::installed().trackingEventIds().empty());
  EXPECT_FALSE(AppPreferences::installed().panicButtonData());
  EXPECT_FALSE(engine().isTrackingActive());
  EXPECT_FALSE(device->isBatteryMonitoringEnabled());
  EXPECT_FALSE(manager->updatingLocation);
  // Shutdown empties the stored list and removes the panic data, but the known events stay in
  // memory.
  EXPECT_EQ(engine().knownEvents(), std::set<std::string>{"e1"});
}

TEST_F(LocationProcessorTrackingTest, CurrentLocationReports) {
  activeWith({});
  // PUT requests are answered and the tracking posts stay held, so the results below depend on the
  // PUT alone.
  http->setHandler([](const platform::HttpRequest& request) -> std::optional<platform::HttpResult> {
    if (request.method == "PUT") return makeJsonResponse(200, R"({"id":"d-1"})");
    return std::nullopt;
  });
  auto confirm = call("sendTrackingUpdate", {"e1", "confirmation-request"});
  EXPECT_EQ(confirm["value"], true) << confirm;
  EXPECT_EQ(AppPreferences::installed().trackingEventIds(), std::vector<std::string>{"e1"});

  auto where = call("getDeviceLocation", nlohmann::json::array());
  EXPECT_EQ(where["value"], (nlohmann::json{{"lat", 44.97}, {"lng", -93.26}})) << where;

  http->setHandler([](const platform::HttpRequest& request) -> std::optional<platform::HttpResult> {
    if (request.method == "PUT") return makeJsonResponse(503, "");
    return std::nullopt;
  });
  auto refused = call("sendTrackingUpdate", {"e2", ""});
  // When the PUT fails, the call resolves to false and e2 is not added to the list; it does not
  // reject.
  EXPECT_EQ(refused["value"], false) << refused;
  EXPECT_EQ(AppPreferences::installed().trackingEventIds(), std::vector<std::string>{"e1"});
  EXPECT_EQ(call("getDeviceLocation", nlohmann::json::array())["value"]["lat"], 44.97) << "a failed presence update";

  // Without a current fix the call rejects instead of returning an older or a zero position.
  manager->currentLocation.reset();
  auto unknown = call("getDeviceLocation", nlohmann::json::array());
  EXPECT_EQ(unknown["type"], "reject");
  EXPECT_EQ(unknown["code"], "LOCATION_UNAVAILABLE");
}

TEST_F(LocationProcessorTrackingTest, EventActivitiesRunOncePassesUnlessCancelled) {
  activeWith({"e1"});
  auto cancelled = std::make_shared<EventActivity>(SharedEngine::get(), std::string("e2"));
  // Cancelled before it is queued, so the run neither lists e2 nor sends anything.
  cancelled->cancel();
  cancelled->enqueue(fake.env().scheduler->mainQueue());
  fake.runUntilIdle();
  EXPECT_EQ(AppPreferences::installed().trackingEventIds(), std::vector<std::string>{"e1"});
  EXPECT_TRUE(trackingRequests().empty());
  auto all = std::make_shared<EventActivity>(SharedEngine::get(), std::nullopt);
  all->enqueue(fake.env().scheduler->mainQueue());
  // Queuing the same activity twice still gives one pass, hence the single request for e1.
  all->enqueue(fake.env().scheduler->mainQueue());
  fake.runUntilIdle();
  EXPECT_EQ(trackingRequests().size(), 1u);
}

TEST_F(LocationProcessorTrackingTest, TheBridgeMethodsOfTrackingAndPanicData) {
  EXPECT_EQ(call("getCurrentTrackingEvents", nlohmann::json::array())["value"], nlohmann::json::array());
  activeWith({});
  auto started = call("attemptToStartActiveTracking", {"e1", "panic", "{\"x\":1}"});
  EXPECT_EQ(started["value"], true);
  EXPECT_EQ(call("getCurrentTrackingEvents", nlohmann::json::array())["value"], nlohmann::json::array({"e1"}));
  // The third argument of attemptToStartActiveTracking is stored as the panic data and comes back
  // unchanged as text.
  EXPECT_EQ(call("getPanicEventData", nlohmann::json::array())["value"], "{\"x\":1}");
  EXPECT_EQ(call("clearPanicEventData", nlohmann::json::array())["value"], true);
  // The two clearing calls differ: clearPanicEventData leaves an empty string, while
  // clearTrackingData removes the value, so a later read gives null.
  EXPECT_EQ(call("getPanicEventData", nlohmann::json::array())["value"], "");
  EXPECT_EQ(call("clearTrackingData", nlohmann::json::array())["value"], true);
  EXPECT_EQ(call("getPanicEventData", nlohmann::json::array())["value"], nullptr);
  EXPECT_EQ(call("getCurrentTrackingEvents", nlohmann::json::array())["value"], nlohmann::json::array());
  // A number, an empty string and the two dot names are refused as ids, and so is a type that is
  // not text.
  for (const auto& arguments : {nlohmann::json{5, "x", "d"}, nlohmann::json{"", "x", "d"}, nlohmann::json{"e", 1, "d"},
                                nlohmann::json{"..", "x", "d"}, nlohmann::json{".", "x", "d"}}) {
    auto refused = call("attemptToStartActiveTracking", arguments);
    EXPECT_EQ(refused["code"], "TRACKING_INITIATION_FAILED") << arguments;
    EXPECT_EQ(refused["error"]["code"], 123572);
  }
  EXPECT_EQ(call("sendTrackingUpdate", {nlohmann::json::object(), ""})["code"], "TRACKING_UPDATE_FAILED");
  EXPECT_EQ(call("sendTrackingUpdate", {"..", ""})["code"], "TRACKING_UPDATE_FAILED");
  // None of the refused calls left an id in the list.
  EXPECT_EQ(call("getCurrentTrackingEvents", nlohmann::json::array())["value"], nlohmann::json::array());
}

}  // namespace
}  // namespace klaxo::testing
