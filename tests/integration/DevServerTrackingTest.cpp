// The reference server's tracking activity route and the admin requests that
// set the life of its events, as the client's HTTP stack sees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <mutex>

#include "BlockingHttp.h"
#include "DevServerFixture.h"
#include "platform/linux/AsioScheduler.h"
#include "platform/linux/CurlHttpClient.h"

namespace klaxo::integration {
namespace {

using nlohmann::json;
using platform::HttpRequest;
using platform::HttpResponse;
using platform::HttpResult;

// A well-formed update document for the event.
json update(const std::string& eventId, const std::string& state = "started", json deviceId = "device-1") {
  // Coordinates are longitude first, as in GeoJSON. The device id is a json value and not a string
  // so that a test can pass null. Each member here is one the server accepts, so a test can spoil
  // a single one and know what it is refused for.
  return {{"trackingEventId", eventId},
          {"userId", "user-1"},
          {"deviceId", std::move(deviceId)},
          {"state", state},
          {"geometryType", "point"},
          {"geometryValue",
           {{"type", "feature"},
            {"geometry", {{"type", "Point"}, {"coordinates", {-93.26, 44.97}}}},
            {"properties", {{"accuracyInM", 10}, {"bearing", 90}, {"speedInMetersPerSec", 1.5}}}}},
          {"pollingIntervalSecs", 50}};
}

json answer(const std::string& eventId, const std::string& state) {
  // The server echoes the event and a state. That is the state sent, or "permission-denied" when
  // the event is in that mode.
  return {{"trackingEventId", eventId}, {"state", state}};
}

// The id must already be escaped for a path; the caller does it, so that a test can also send one
// that is not.
std::string activitiesPath(const std::string& escapedId) { return "/v1/tracking-events/" + escapedId + "/activities"; }

class DevServerTrackingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.isRunning());
    // A token for the user that update() names. With another user's token the same document is
    // forbidden.
    token = server.issueTokens("user-1").accessToken;
  }

  // Takes the body as raw text, so that a test can send what is not JSON, and sends no
  // Authorization header when there is no bearer.
  HttpResponse send(const std::string& path, const std::string& body, const std::optional<std::string>& bearer) {
    HttpRequest request;
    request.method = "POST";
    request.url = server.url(path);
    if (bearer) request.addHeader("Authorization", "Bearer " + *bearer);
    request.addHeader("Content-Type", "application/json");
    request.body = body;
    return sendAndWait(client, scheduler.backgroundQueue(platform::QueuePriority::Default), std::move(request));
  }

  // The id in the path and the one in the document are given separately: the path needs the
  // escaped form, the document the plain one.
  HttpResponse post(const std::string& escapedId, const json& document) {
    return send(activitiesPath(escapedId), document.dump(), token);
  }

  // For admin calls that should succeed: any other status fails the test. A null body is sent as
  // no body, not as the text "null". Tests that expect a refusal call server.admin() directly.
  json admin(std::string_view method, std::string_view path, const json& body = nullptr) {
    const auto reply = server.admin(method, path, body.is_null() ? std::string() : body.dump());
    EXPECT_EQ(reply.status, 200) << method << " " << path << ": " << reply.body;
    return json::parse(reply.body, nullptr, false);
  }

  // A body that is not JSON gives a discarded value, which equals no expected document.
  static json body(const HttpResponse& response) { return json::parse(response.body, nullptr, false); }

  DevServerFixture server;
  platform::linux_adapter::AsioScheduler scheduler{1};
  platform::linux_adapter::CurlHttpClient client;
  std::string token;
};

TEST_F(DevServerTrackingTest, AnOpenEventAnswers201ForADevicesFirstActivityAnd200Afterwards) {
  server.createTrackingEvent("e1");
  server.createTrackingEvent("e2");
  const auto first = post("e1", update("e1", "started"));
  // 201 or 200 depends on whether this device has reported to this event before, not on the state
  // sent.
  EXPECT_EQ(first.status, 201);
  EXPECT_EQ(body(first), answer("e1", "started"));
  const auto second = post("e1", update("e1", "updated"));
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(body(second), answer("e1", "updated"));
  // Another device, and a document without a device id, are first-timers.
  EXPECT_EQ(post("e1", update("e1", "started", "device-2")).status, 201);
  // A null device id counts as one device of its own: its first activity gets 201, and the next,
  // also with null, 200.
  EXPECT_EQ(post("e1", update("e1", "started", nullptr)).status, 201);
  EXPECT_EQ(post("e1", update("e1", "logged-out", nullptr)).status, 200);

  // The same device as on e1, yet 201 again: devices are remembered for each event separately.
  EXPECT_EQ(post("e2", update("e2")).status, 201);
  const auto activities = server.trackingActivities("e1");
  // Two from device-1, one from device-2 and two without a device id. The activity sent to e2 must
  // not be among them.
  ASSERT_EQ(activities.size(), 5u);
  // The document is kept as it was sent, so a test can compare it whole.
  EXPECT_EQ(activities[0]["document"], update("e1", "started"));
  EXPECT_EQ(activities[0]["userId"], "user-1");
  EXPECT_EQ(activities[0]["status"], 201);
  EXPECT_EQ(activities[1]["status"], 200);
  EXPECT_GT(activities[0]["receivedAt"].get<std::int64_t>(), 0);
  EXPECT_LT(activities[0]["sequence"].get<std::int64_t>(), activities[1]["sequence"].get<std::int64_t>());
  EXPECT_EQ(admin("GET", "/_admin/tracking-activities?eventId=e2").size(), 1u);
  const auto events = admin("GET", "/_admin/tracking-events");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["activityCount"], 5);
  // Five activities but three devices. Each is listed as user, slash, device, and the null device
  // id leaves nothing after the slash.
  EXPECT_EQ(events[0]["devices"], (json{"user-1/", "user-1/device-1", "user-1/device-2"}));
}

TEST_F(DevServerTrackingTest, AnEventAnswersAsItsLifeStands) {
  // The admin requests are run in order before one activity is posted. A null body means that the
  // answer's body is not compared.
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, json>> admin;  // path, body
    int status;
    json body;
  };
  // An event ended without a status answers 404, just as one that never existed; only an end with
  // 400 says that it was terminated. Denying is not an error: it answers 200 with
  // "permission-denied" as the state. The last case shows that an end takes precedence over the
  // mode.
  const std::vector<Case> cases = {
      {"unknown", {}, 404, {{"status", 404}, {"error", "not_found"}}},
      {"ended as missing",
       {{"/_admin/tracking-events", {{"id", "e"}}}, {"/_admin/tracking-events/end", {{"id", "e"}}}},
       404,
       {{"status", 404}, {"error", "not_found"}}},
      {"ended as terminated",
       {{"/_admin/tracking-events", {{"id", "e"}}}, {"/_admin/tracking-events/end", {{"id", "e"}, {"status", 400}}}},
       400,
       {{"status", 400},
        {"error", "tracking_event_ended"},
        {"reason", {{{"field", "trackingEventId"}, {"type", "tracking-event-terminated"}}}}}},
      {"denied from the start",
       {{"/_admin/tracking-events", {{"id", "e"}, {"mode", "permission-denied"}}}},
       200,
       answer("e", "permission-denied")},
      {"denied later",
       {{"/_admin/tracking-events", {{"id", "e"}}},
        {"/_admin/tracking-events/mode", {{"id", "e"}, {"mode", "permission-denied"}}}},
       200,
       answer("e", "permission-denied")},
      {"ended while denied",
       {{"/_admin/tracking-events", {{"id", "e"}, {"mode", "permission-denied"}}},
        {"/_admin/tracking-events/end", {{"id", "e"}, {"status", 400}}}},
       400,
       nullptr},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // Clears the events and their activities. Without it the next case could not create "e" again,
    // which would be a 409, and the activity count below would include earlier cases.
    admin("DELETE", "/_admin/tracking-events");
    for (const auto& [path, request] : testCase.admin) admin("POST", path, request);
    const auto response = post("e", update("e"));
    EXPECT_EQ(response.status, testCase.status);
    if (!testCase.body.is_null()) {
      EXPECT_EQ(body(response), testCase.body);
    }
    // A known event keeps what it was sent, ended or not.
    EXPECT_EQ(admin("GET", "/_admin/tracking-activities").size(), testCase.admin.empty() ? 0u : 1u);
  }
}

TEST_F(DevServerTrackingTest, TheBearerNamesTheUser) {
  admin("POST", "/_admin/tracking-events", {{"id", "e1"}});
  // The user has to exist before tokens can be issued for it; the server answers 404 for one it
  // does not know.
  server.putUser({{"userId", "user-2"}});
  const auto document = update("e1").dump();
  EXPECT_EQ(send(activitiesPath("e1"), document, std::nullopt).status, 401);
  EXPECT_EQ(send(activitiesPath("e1"), document, "not-a-token").status, 401);
  const auto other = server.issueTokens("user-2").accessToken;
  // The token is valid but belongs to user-2, while the document names user-1. That is 403, where
  // a missing or unknown token is 401.
  const auto forbidden = send(activitiesPath("e1"), document, other);
  EXPECT_EQ(forbidden.status, 403);
  EXPECT_EQ(body(forbidden), (json{{"status", 403}, {"error", "forbidden"}}));
  // Without a user id in the document, the token's user is the one.
  auto anonymous = update("e1");
  // Null, not erased: a document without the member at all is malformed and gets "required".
  anonymous["userId"] = nullptr;
  EXPECT_EQ(send(activitiesPath("e1"), anonymous.dump(), other).status, 201);
  const auto activities = admin("GET", "/_admin/tracking-activities");
  // Only the accepted activity is kept. The two 401 answers and the 403 left nothing on the event.
  ASSERT_EQ(activities.size(), 1u);
  EXPECT_EQ(activities[0]["userId"], "user-2");
}

TEST_F(DevServerTrackingTest, AMalformedDocumentIsABadRequestNamingTheMember) {
  admin("POST", "/_admin/tracking-events", {{"id", "e1"}});
  struct Case {
    std::string name;
    std::function<void(json&)> change;
    std::string field;
    std::string type;
  };
  // Returns a reference into the document, so a case can assign to or erase from a nested member
  // by its path, such as "/geometryValue/type".
  const auto at = [](json& document, const char* pointer) -> json& { return document[json::json_pointer(pointer)]; };
  // Each change spoils one member, and the answer must name that one with dots between the levels.
  // The type tells the kinds of fault apart: for the interval, 250.0 and "250" are "invalid-type"
  // because only an integer will do, while 0 is an integer out of range and so "invalid-value".
  const std::vector<Case> cases = {
      {"no state", [](json& d) { d.erase("state"); }, "state", "required"},
      {"no userId", [](json& d) { d.erase("userId"); }, "userId", "required"},
      {"an extra member", [](json& d) { d["extra"] = 1; }, "extra", "unknown-member"},
      {"numeric userId", [](json& d) { d["userId"] = 7; }, "userId", "invalid-type"},
      {"numeric deviceId", [](json& d) { d["deviceId"] = 7; }, "deviceId", "invalid-type"},
      {"unknown state", [](json& d) { d["state"] = "paused"; }, "state", "invalid-value"},
      {"another event", [](json& d) { d["trackingEventId"] = "e2"; }, "trackingEventId", "invalid-value"},
      {"capital geometryType", [](json& d) { d["geometryType"] = "Point"; }, "geometryType", "invalid-value"},
      {"fractional interval", [](json& d) { d["pollingIntervalSecs"] = 250.0; }, "pollingIntervalSecs", "invalid-type"},
      {"textual interval", [](json& d) { d["pollingIntervalSecs"] = "250"; }, "pollingIntervalSecs", "invalid-type"},
      {"no interval", [](json& d) { d["pollingIntervalSecs"] = 0; }, "pollingIntervalSecs", "invalid-value"},
      {"feature as a list", [](json& d) { d["geometryValue"] = json::array(); }, "geometryValue", "invalid-type"},
      {"capital feature", [&](json& d) { at(d, "/geometryValue/type") = "Feature"; }, "geometryValue.type",
       "invalid-value"},
      {"lower-case Point", [&](json& d) { at(d, "/geometryValue/geometry/type") = "point"; },
       "geometryValue.geometry.type", "invalid-value"},
      {"three coordinates",
       [&](json& d) {
         at(d, "/geometryValue/geometry/coordinates") = {1, 2, 3};
       },
       "geometryValue.geometry.coordinates", "invalid-value"},
      {"textual coordinates",
       [&](json& d) {
         // Strings in the list count as a bad value of the coordinates as a whole, not as
         // "invalid-type" for a single number.
         at(d, "/geometryValue/geometry/coordinates") = {"1", "2"};
       },
       "geometryValue.geometry.coordinates", "invalid-value"},
      {"latitude first",
       [&](json& d) {
         // The second number is the latitude, and -193.26 lies outside -90 to 90. The first,
         // 44.97, would pass as a longitude, so the refusal rests on the second.
         at(d, "/geometryValue/geometry/coordinates") = {44.97, -193.26};
       },
       "geometryValue.geometry.coordinates", "invalid-value"},
      {"no accuracy", [&](json& d) { at(d, "/geometryValue/properties").erase("accuracyInM"); },
       "geometryValue.properties.accuracyInM", "required"},
      {"textual bearing", [&](json& d) { at(d, "/geometryValue/properties/bearing") = "90"; },
       "geometryValue.properties.bearing", "invalid-type"},
      {"an extra property", [&](json& d) { at(d, "/geometryValue/properties/altitude") = 3; },
       "geometryValue.properties.altitude", "unknown-member"},
      {"an extra geometry member", [&](json& d) { at(d, "/geometryValue/geometry/crs") = "x"; },
       "geometryValue.geometry.crs", "unknown-member"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // A fresh document each time, so that the changes do not add up.
    auto document = update("e1");
    testCase.change(document);
    const auto response = post("e1", document);
    EXPECT_EQ(response.status, 400);
    const auto reply = body(response);
    EXPECT_EQ(reply["status"], 400);
    // The whole list is compared, so one fault must give exactly one reason.
    EXPECT_EQ(reply["reason"], (json{{{"field", testCase.field}, {"type", testCase.type}}})) << reply.dump();
  }
  // Not a document at all.
  const std::vector<std::string> bodies = {"", "not json", "[]", "\"e1\"", std::string(20, '[') + std::string(20, ']')};
  // The last three texts are valid JSON, but none is an object: an empty list, a string, and lists
  // nested 20 deep. They get the same answer as text that does not parse.
  for (const auto& text : bodies) {
    SCOPED_TRACE(text);
    const auto response = send(activitiesPath("e1"), text, token);
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(body(response)["reason"], (json{{{"field", "body"}, {"type", "invalid-json"}}}));
  }
  // 17408 spaces would be invalid JSON as well, so 413 in place of 400 shows that the size is
  // judged first.
  EXPECT_EQ(send(activitiesPath("e1"), std::string(17 * 1024, ' '), token).status, 413);
  // A document with faults everywhere gets a bounded list.
  json noisy = update("e1");
  // 100 unknown members would make 100 reasons; the list stops at 20.
  for (int i = 0; i < 100; ++i) noisy["extra" + std::to_string(i)] = i;
  EXPECT_EQ(body(post("e1", noisy))["reason"].size(), 20u);
  // The event is open, but malformed documents are not kept, unlike well-formed ones sent to an
  // ended event.
  EXPECT_TRUE(admin("GET", "/_admin/tracking-activities").empty());
}

TEST_F(DevServerTrackingTest, TheFixtureDrivesAnEventsLife) {
  server.createTrackingEvent("e1");
  EXPECT_EQ(post("e1", update("e1")).status, 201);
  server.setTrackingEventMode("e1", "permission-denied");
  EXPECT_EQ(body(post("e1", update("e1", "updated"))), answer("e1", "permission-denied"));
  server.endTrackingEvent("e1", 400);
  EXPECT_EQ(post("e1", update("e1", "updated")).status, 400);
  // Ending the event a second time replaces the first status: the default of 404 takes over from
  // 400.
  server.endTrackingEvent("e1");
  EXPECT_EQ(post("e1", update("e1", "logged-out")).status, 404);
  std::vector<int> statuses;
  for (const auto& activity : server.trackingActivities()) statuses.push_back(activity["status"]);
  // All four are kept, oldest first, each with the status it was answered with. The 200 is the
  // denied one, and the last two came after the end.
  EXPECT_EQ(statuses, (std::vector<int>{201, 200, 400, 404}));
}

TEST_F(DevServerTrackingTest, AThousandActivitiesPostedAtOnceAreEachAnsweredAndKept) {
  constexpr int kEvents = 1000;
  // The events are created one by one beforehand, so that only the activities are sent at once.
  for (int i = 0; i < kEvents; ++i) server.createTrackingEvent("ev-" + std::to_string(i));
  // Guards the map, which the completion callbacks write and this thread reads.
  std::mutex mutex;
  std::map<int, int> statuses;  // event number → status
  std::promise<void> allAnswered;
  for (int i = 0; i < kEvents; ++i) {
    const auto id = "ev-" + std::to_string(i);
    HttpRequest request;
    request.method = "POST";
    request.url = server.url(activitiesPath(id));
    request.addHeader("Authorization", "Bearer " + token);
    request.addHeader("Content-Type", "application/json");
    request.body = update(id).dump();
    // Does not wait for the answer, so the requests overlap. The callback captures i by value
    // because the loop moves on, and the rest by reference.
    client.send(std::move(request), scheduler.backgroundQueue(platform::QueuePriority::Default),
                [&, i](HttpResult result) {
                  std::lock_guard lock(mutex);
                  auto* response = std::get_if<HttpResponse>(&result);
                  // A request that got no response is entered as -1. It still counts towards the
                  // total, so the wait ends and the check for 201 fails, instead of the test
                  // sitting out the 120 seconds.
                  statuses[i] = response ? response->status : -1;
                  // Each callback adds its own key, so the size reaches 1000 exactly once and the
                  // promise is set once; setting it twice would throw. The check is made under the
                  // lock, so two callbacks cannot both see the full size.
                  if (statuses.size() == kEvents) allAnswered.set_value();
                });
  }
  ASSERT_EQ(allAnswered.get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready);
  std::lock_guard lock(mutex);
  EXPECT_TRUE(std::all_of(statuses.begin(), statuses.end(), [](const auto& entry) { return entry.second == 201; }));
  const auto events = admin("GET", "/_admin/tracking-events");
  ASSERT_EQ(events.size(), static_cast<std::size_t>(kEvents));
  // Together with the number of events, this shows that no activity was lost, doubled or filed
  // under another event.
  EXPECT_TRUE(std::all_of(events.begin(), events.end(), [](const json& event) { return event["activityCount"] == 1; }));
}

TEST_F(DevServerTrackingTest, TheEventIdIsOneEscapedPathSegment) {
  // Admin requests carry the id in JSON, where it needs no escaping; only the path does.
  for (const auto* id : {"a/b", "../x", "e 1"}) admin("POST", "/_admin/tracking-events", {{"id", id}});
  EXPECT_EQ(post("a%2Fb", update("a/b")).status, 201);
  // The escaped slash keeps "../x" one segment, so it is looked up as an id and does not lead up a
  // level in the path.
  EXPECT_EQ(post("..%2Fx", update("../x")).status, 201);
  EXPECT_EQ(post("e%201", update("e 1")).status, 201);
  // The event "a/b" exists, but a bare slash makes two segments, which do not match the route.
  EXPECT_EQ(post("a/b", update("a/b")).status, 404);
  // The admin interface refuses an id of 257 characters, so no such event can exist; the route
  // answers as for an unknown one.
  EXPECT_EQ(post(std::string(257, 'x'), update(std::string(257, 'x'))).status, 404);
  // The id is escaped in the query too, and the server decodes it before it compares.
  EXPECT_EQ(admin("GET", "/_admin/tracking-activities?eventId=a%2Fb").size(), 1u);
}

TEST_F(DevServerTrackingTest, ScriptedRawAnswersReplaceTheRoute) {
  admin("POST", "/_admin/tracking-events", {{"id", "e1"}});
  struct Case {
    int status;
    std::string body;
  };
  // The answers do not fit the route on purpose: empty, of the wrong shape, or not JSON. The
  // server must pass status and body on as scripted, so that a client can be tested against them.
  const std::vector<Case> cases = {{201, ""}, {201, "[]"}, {200, "not json"}, {202, "{}"}, {500, ""}};
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.status);
    // With a count of 1 the fault is used up by the request that follows. Otherwise it would still
    // be there for the next case and for the final request.
    server.injectFault({.path = activitiesPath("e1"), .status = testCase.status, .body = testCase.body, .count = 1});
    const auto response = post("e1", update("e1"));
    EXPECT_EQ(response.status, testCase.status);
    EXPECT_EQ(response.body, testCase.body);
  }
  // The fault answered before the route, so the event saw nothing; the
  // request log has every one.
  EXPECT_TRUE(admin("GET", "/_admin/tracking-activities").empty());
  EXPECT_EQ(server.recordedRequests().size(), cases.size());
  // With the faults spent the route answers again, and with 201: the device has not yet reported
  // as far as the event knows.
  EXPECT_EQ(post("e1", update("e1")).status, 201);
}

TEST_F(DevServerTrackingTest, BadAdminRequestsChangeNothing) {
  admin("POST", "/_admin/tracking-events", {{"id", "e1"}});
  // Taken after e1 exists, so that a refused request that altered its mode or its state would show
  // in the comparison below.
  const auto before = admin("GET", "/_admin/tracking-events");
  struct Case {
    std::string path;
    json body;
    int status;
  };
  // Besides members that are missing or of the wrong type, the cases cover a duplicate id, which
  // is 409, and an unknown event, which is 404. An end accepts 404 or 400 as its status, so 410 is
  // refused. A change of mode must name the mode, while creating an event may leave it out.
  const std::vector<Case> cases = {
      {"/_admin/tracking-events", {{"id", "e1"}}, 409},
      {"/_admin/tracking-events", {{"id", ""}}, 400},
      {"/_admin/tracking-events", {{"id", 5}}, 400},
      {"/_admin/tracking-events", {{"id", std::string(257, 'x')}}, 400},
      {"/_admin/tracking-events", {{"mode", "deny"}}, 400},
      {"/_admin/tracking-events", json::array(), 400},
      {"/_admin/tracking-events/end", {{"id", "e1"}, {"status", 410}}, 400},
      {"/_admin/tracking-events/end", {{"id", "e2"}}, 404},
      {"/_admin/tracking-events/end", json::object(), 400},
      {"/_admin/tracking-events/mode", {{"id", "e1"}}, 400},
      {"/_admin/tracking-events/mode", {{"id", "e1"}, {"mode", 1}}, 400},
      {"/_admin/tracking-events/mode", {{"id", "e2"}, {"mode", "acknowledge"}}, 404},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.path + " " + testCase.body.dump());
    // Goes to the fixture directly, because the test's own admin() would count each refusal as a
    // failure.
    const auto reply = server.admin("POST", testCase.path, testCase.body.dump());
    EXPECT_EQ(reply.status, testCase.status);
    // contains() is false for a body that is not a JSON object, so a plain-text error fails here
    // too.
    EXPECT_TRUE(json::parse(reply.body, nullptr, false).contains("error"));
  }
  EXPECT_EQ(admin("GET", "/_admin/tracking-events"), before);
  // A made-up id, then everything forgotten.
  const auto made = admin("POST", "/_admin/tracking-events", json::object());
  // An empty object is a valid request: the server chooses an id and the event starts open and
  // acknowledging. An empty list, in the cases above, is refused.
  EXPECT_FALSE(made["id"].get<std::string>().empty());
  EXPECT_EQ(made["state"], "open");
  EXPECT_EQ(made["mode"], "acknowledge");
  // The two are e1 and the one just made, so none of the refused requests created an event.
  EXPECT_EQ(admin("DELETE", "/_admin/tracking-events")["count"], 2);
  EXPECT_TRUE(admin("GET", "/_admin/tracking-events").empty());
}

}  // namespace
}  // namespace klaxo::integration
