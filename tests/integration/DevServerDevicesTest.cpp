// The reference server's device routes (list, create, update with presence,
// delete) and their admin requests, as the client's HTTP stack sees them.
#include <gtest/gtest.h>

#include <future>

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

// MD5 of "A1,circle,-93.1000,44.9000,250" (checked with md5sum).
constexpr const char* kOneAreaChecksum = "7b3d574777ffe57a7b4a663ce1a060cc";
// MD5 of the empty input.
constexpr const char* kNoAreaChecksum = "d41d8cd98f00b204e9800998ecf8427e";
// MD5 of "A1,circle,-93.1000,44.9877,250B,circle,13.4050,52.5200,150".
constexpr const char* kTwoAreasChecksum = "7e4ae14067528dcdd91b1a0972656b9f";

// Builds one area in the shape posted to /_admin/areas. Longitude comes before latitude in the
// coordinates, as in GeoJSON; swapping them would change the text behind the checksums above.
json area(const std::string& id, double lng, double lat, double radius) {
  return {{"id", id},
          {"name", id},
          {"geometryValue",
           {{"geometry", {{"type", "Point"}, {"coordinates", {lng, lat}}}}, {"properties", {{"radiusInM", radius}}}}}};
}

// A device body the server accepts as it stands; the tests for bad bodies start from it and spoil
// one member. Only the push token varies, so it shows which write a stored device came from.
json deviceBody(const std::string& pushToken) {
  return {{"name", "desk"},
          {"type", "apns-desktop"},
          {"deviceIdentifier", pushToken},
          {"os", "Debian 12"},
          {"build", "1.0 (1)"}};
}

// Both arguments are json, so a test can also pass a checksum of another kind, such as the number
// 0. Braced ids such as {"A1"} become a JSON list and not an object, because their elements are
// plain strings.
json presence(json ids, json checksum) {
  return {{"areaOfInterestIds", std::move(ids)}, {"accuracyInM", 12}, {"areasOfInterestChecksum", std::move(checksum)}};
}

// Starts from json::array(), so that no entries would give [] and not null. JSON lists compare in
// order, so entries must be given in the order in which the server reports them.
json reasons(std::initializer_list<std::pair<const char*, const char*>> entries) {
  json list = json::array();
  for (const auto& [field, type] : entries) list.push_back({{"field", field}, {"type", type}});
  return list;
}

// The complete body of a refusal: tests compare it as a whole, so an extra or missing member in
// the answer fails them too.
json badRequest(json reasonList) { return {{"status", 400}, {"reason", std::move(reasonList)}}; }

class DevServerDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override { startServer({}); }

  // A second call replaces the server. The new one is up before the assignment destroys the old
  // one, which works because each takes a free port. The token is fetched again, as it has to come
  // from the new process. A failed ASSERT returns from this function alone; a test body that
  // called it goes on.
  void startServer(std::vector<std::string> arguments) {
    server = std::make_unique<DevServerFixture>(std::move(arguments));
    ASSERT_TRUE(server->isRunning());
    token = server->issueTokens("user-1").accessToken;
  }

  // The path goes into the URL unchanged, so callers escape ids themselves. An empty bearer leaves
  // out the Authorization header altogether, which is how the case without a token is made.
  HttpResponse send(const std::string& method, const std::string& path, const std::string& bearer,
                    const std::string& body = {}) {
    HttpRequest request;
    request.method = method;
    request.url = server->url(path);
    if (!bearer.empty()) request.addHeader("Authorization", "Bearer " + bearer);
    if (!body.empty()) request.addHeader("Content-Type", "application/json");
    request.body = body;
    return sendAndWait(client, scheduler.backgroundQueue(platform::QueuePriority::Default), std::move(request));
  }

  HttpResponse create(const json& body) { return send("POST", "/v1/users/user-1/devices", token, body.dump()); }
  HttpResponse update(const std::string& escapedId, const json& body) {
    return send("PUT", "/v1/users/user-1/devices/" + escapedId, token, body.dump());
  }

  // For admin calls that must succeed: a status other than 200 fails the test without stopping it.
  // Call server->admin() directly where a refusal is expected. A null body is sent as no body,
  // while an empty list is sent as [].
  json admin(std::string_view method, std::string_view path, const json& body = nullptr) {
    const auto answer = server->admin(method, path, body.is_null() ? std::string() : body.dump());
    EXPECT_EQ(answer.status, 200) << method << " " << path << ": " << answer.body;
    return json::parse(answer.body, nullptr, false);
  }

  // The ids of the seeded devices, in order.
  std::vector<std::string> seed(int count) {
    // Seeds through one admin request, with the push tokens push-0, push-1 and so on. The ids are
    // read from the answer, since the bodies sent carry none.
    json devices = json::array();
    for (int i = 0; i < count; ++i) devices.push_back(deviceBody("push-" + std::to_string(i)));
    const auto answer = admin("POST", "/_admin/devices", {{"userId", "user-1"}, {"devices", devices}});
    std::vector<std::string> ids;
    for (const auto& device : answer["devices"]) ids.push_back(device["id"]);
    return ids;
  }

  // Parses with exceptions off: text that is no JSON gives a discarded value, and the caller's
  // comparison or lookup is what fails.
  static json body(const HttpResponse& response) { return json::parse(response.body, nullptr, false); }

  // Members are destroyed in reverse order: the server stops first, then the client goes, and last
  // the scheduler whose queue the requests were given.
  platform::linux_adapter::AsioScheduler scheduler{1};
  platform::linux_adapter::CurlHttpClient client;
  std::unique_ptr<DevServerFixture> server;
  std::string token;
};

TEST_F(DevServerDevicesTest, TheListIsWalkedAcrossThreePagesWithEitherCursorStyle) {
  struct Case {
    std::vector<std::string> arguments;
    json config;
    json::value_t cursorType;
  };
  // The first case sets the page size at run time and keeps the default cursors; the second sets
  // both on the command line, so its config is null and no admin call is made. The JSON parser
  // stores a whole number without a sign as number_unsigned, hence that type.
  const std::vector<Case> cases = {
      {{}, {{"pageSize", 2}}, json::value_t::string},
      {{"--device-page-size", "2", "--device-cursor", "number"}, nullptr, json::value_t::number_unsigned},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.cursorType == json::value_t::string ? "text cursors" : "number cursors");
    startServer(testCase.arguments);
    if (!testCase.config.is_null()) admin("POST", "/_admin/device-config", testCase.config);
    // Five devices at two to a page make pages of 2, 2 and 1, so the third request must be the
    // last.
    const auto seeded = seed(5);

    std::vector<std::string> walked;
    std::vector<std::size_t> pageSizes;
    std::string path = "/v1/users/user-1/devices";
    for (int page = 0; page < 3; ++page) {
      const auto response = send("GET", path, token);
      ASSERT_EQ(response.status, 200) << response.body;
      const auto answer = body(response);
      pageSizes.push_back(answer["data"].size());
      for (const auto& device : answer["data"]) walked.push_back(device["id"]);
      const bool last = page == 2;
      EXPECT_EQ(answer["partial"], !last);
      if (last) {
        EXPECT_TRUE(answer["next"].is_null());
      } else {
        // An ASSERT, because the next path is built according to the cursor's type. The cursor
        // goes into the query unescaped, so text cursors must consist of characters a query
        // allows.
        ASSERT_EQ(answer["next"].type(), testCase.cursorType);
        const auto& next = answer["next"];
        path = "/v1/users/user-1/devices?start=" +
               (next.is_string() ? next.get<std::string>() : std::to_string(next.get<std::size_t>()));
      }
    }
    // Comparing the ids in order finds a device that is skipped, repeated or moved, which the page
    // sizes alone would miss.
    EXPECT_EQ(walked, seeded);
    EXPECT_EQ(pageSizes, (std::vector<std::size_t>{2, 2, 1}));
  }
}

TEST_F(DevServerDevicesTest, AnUnknownCursorIsABadRequest) {
  // Three devices at one to a page make sure that the first page has a next cursor, which is kept
  // for the check after the style changes.
  seed(3);
  admin("POST", "/_admin/device-config", {{"pageSize", 1}});
  const auto first = body(send("GET", "/v1/users/user-1/devices", token));
  ASSERT_TRUE(first["next"].is_string());
  // The server hands out text cursors at this point, so the plain number 12 must be refused too.
  const std::vector<std::string> cursors = {"", "garbled!", "12", "b2Zmc2V0Ojk5", std::string(300, 'A')};
  for (const auto& cursor : cursors) {
    SCOPED_TRACE(cursor);
    const auto response = send("GET", "/v1/users/user-1/devices?start=" + cursor, token);
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(body(response)["status"], 400);
    EXPECT_EQ(body(response)["reason"], reasons({{"start", "invalid-cursor"}}));
  }
  // A text cursor means nothing once the server hands out numbers.
  admin("POST", "/_admin/device-config", {{"cursorStyle", "number"}});
  // This cursor was valid when it was issued and no device has changed since; the new style alone
  // makes it a bad request.
  EXPECT_EQ(send("GET", "/v1/users/user-1/devices?start=" + first["next"].get<std::string>(), token).status, 400);
  EXPECT_EQ(send("GET", "/v1/users/user-1/devices?start=1", token).status, 200);
}

TEST_F(DevServerDevicesTest, ADeviceIsCreatedUpdatedAndDeleted) {
  const auto created = create(deviceBody("push-a"));
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string id = body(created)["id"];
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(body(created)["deviceIdentifier"], "push-a");
  EXPECT_EQ(body(created)["type"], "apns-desktop");

  // The id in the path picks the device: the push token changes from push-a to push-b, the id
  // stays, and the list must still hold one device.
  const auto updated = update(id, deviceBody("push-b"));
  ASSERT_EQ(updated.status, 200) << updated.body;
  EXPECT_EQ(body(updated)["id"], id);
  const auto list = body(send("GET", "/v1/users/user-1/devices", token));
  ASSERT_EQ(list["data"].size(), 1u);
  EXPECT_EQ(list["data"][0]["deviceIdentifier"], "push-b");

  const auto deleted = send("DELETE", "/v1/users/user-1/devices/" + id, token);
  EXPECT_EQ(deleted.status, 204);
  EXPECT_EQ(deleted.body, "");
  // An update must not bring a deleted device back, and a second delete answers 404 instead of
  // repeating the 204.
  EXPECT_EQ(update(id, deviceBody("push-c")).status, 404);
  EXPECT_EQ(send("DELETE", "/v1/users/user-1/devices/" + id, token).status, 404);
  EXPECT_TRUE(admin("GET", "/_admin/devices?userId=user-1").empty());
}

TEST_F(DevServerDevicesTest, TheAnswersToCreateAndDeleteAreChosenByAdmin) {
  admin("POST", "/_admin/device-config", {{"createStatus", 200}, {"deleteStatus", 200}});
  const auto created = create(deviceBody("push-a"));
  EXPECT_EQ(created.status, 200);
  const std::string id = body(created)["id"];
  const auto deleted = send("DELETE", "/v1/users/user-1/devices/" + id, token);
  EXPECT_EQ(deleted.status, 200);
  // A delete answered with 200 carries the id, whereas the 204 in the test above has an empty
  // body. The outer parentheses are needed because the macro would split its arguments at the
  // comma inside the braces.
  EXPECT_EQ(body(deleted), (json{{"id", id}}));
}

TEST_F(DevServerDevicesTest, ABadDeviceSettingChangesNothing) {
  const auto before = admin("GET", "/_admin/device-config");
  // Each setting must be refused as a whole. The one with pageSize 2 and an unknown cursorStyle
  // matters most: its first member is valid and still must not be kept.
  const std::vector<json> settings = {
      json::array(),
      {{"pageSize", 0}},
      {{"pageSize", 2}, {"cursorStyle", "roman"}},
      {{"deviceLimit", -1}},
      {{"deviceLimit", 2.5}},
      {{"createStatus", 202}},
      {{"deleteStatus", "204"}},
      {{"reasons", {{"field", "x"}}}},
      {{"reasons", json::array({json{{"type", "extension-disabled"}}})}, {"reasonCount", 0}},
  };
  for (const auto& setting : settings) {
    SCOPED_TRACE(setting.dump());
    // Goes past the admin() helper, which would count the expected 400 as a failure.
    const auto answer = server->admin("POST", "/_admin/device-config", setting.dump());
    EXPECT_EQ(answer.status, 400);
    EXPECT_TRUE(json::parse(answer.body, nullptr, false).contains("error"));
  }
  EXPECT_EQ(admin("GET", "/_admin/device-config"), before);
}

TEST_F(DevServerDevicesTest, ACreateBeyondTheLimitIsRefused) {
  admin("POST", "/_admin/device-config", {{"deviceLimit", 2}});
  ASSERT_EQ(create(deviceBody("push-1")).status, 201);
  const std::string second = body(create(deviceBody("push-2")))["id"];
  const auto refused = create(deviceBody("push-3"));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(body(refused), badRequest(reasons({{"deviceIdentifier", "device-limit-exceeded"}})));
  // Deleting one of the two devices brings the count back to 1, so push-3, refused a moment ago,
  // now fits under the limit of 2.
  ASSERT_EQ(send("DELETE", "/v1/users/user-1/devices/" + second, token).status, 204);
  EXPECT_EQ(create(deviceBody("push-3")).status, 201);
}

TEST_F(DevServerDevicesTest, ScriptedReasonsAnswerThatManyDeviceRequests) {
  // Seeded before the reasons are scripted, so that the update below has an existing device to act
  // on.
  const auto id = seed(1).front();
  const auto scripted = reasons({{"deviceIdentifier", "extension-disabled"}});
  const auto config = admin("POST", "/_admin/device-config", {{"reasons", scripted}, {"reasonCount", 2}});
  EXPECT_EQ(config["reasonCount"], 2);
  // Create and update draw on the same count: this create takes it from 2 to 1, the update after
  // it from 1 to 0, and the third request is served normally.
  EXPECT_EQ(body(create(deviceBody("push-x"))), badRequest(scripted));
  EXPECT_EQ(body(update(id, deviceBody("push-y"))), badRequest(scripted));
  EXPECT_EQ(update(id, deviceBody("push-y")).status, 200);
  EXPECT_EQ(admin("GET", "/_admin/device-config")["reasonCount"], 0);
}

TEST_F(DevServerDevicesTest, PresenceIsCheckedAgainstTheServedAreas) {
  const json oneArea = json::array({area("A1", -93.1, 44.9, 250)});
  // Out of order, a rounding latitude, a fractional radius and an element a
  // client skips: the checksum covers what a client stores.
  const json twoAreas =
      json::array({area("B", 13.405, 52.52, 150.7), json{{"id", 7}}, area("A1", -93.1, 44.98765, 250)});
  struct Case {
    std::string name;
    json areas;
    json presence;
    json reasons;  // null: accepted
  };
  // The twoAreas checksum is taken over A1 before B, with 44.98765 rounded to 44.9877, 150.7 cut
  // to 150 and the element with the numeric id left out. Presence ids may come in another order. A
  // numeric checksum counts as stale, while an object has the wrong type. Faults of shape name the
  // field with a "presence." prefix, faults of content without it, and one answer lists them all.
  const std::vector<Case> cases = {
      {"current", oneArea, presence({"A1"}, kOneAreaChecksum), nullptr},
      {"outside every area", oneArea, presence(json::array(), kOneAreaChecksum), nullptr},
      {"no areas", json::array(), presence(json::array(), kNoAreaChecksum), nullptr},
      {"sorted, rounded, truncated", twoAreas, presence({"B", "A1"}, kTwoAreasChecksum), nullptr},
      {"stale checksum", oneArea, presence({"A1"}, kNoAreaChecksum),
       reasons({{"areasOfInterestChecksum", "invalid-areas-of-interest-checksum"}})},
      {"stale presence object", oneArea, presence(json::array(), 0),
       reasons({{"areasOfInterestChecksum", "invalid-areas-of-interest-checksum"}})},
      {"unknown area", oneArea, presence({"A1", "A2"}, kOneAreaChecksum),
       reasons({{"areaOfInterestIds", "presence-invalid-uuid"}})},
      {"skipped element", twoAreas, presence({"7"}, kTwoAreasChecksum),
       reasons({{"areaOfInterestIds", "presence-invalid-uuid"}})},
      {"both", oneArea, presence({"A2"}, "0"),
       reasons({{"areasOfInterestChecksum", "invalid-areas-of-interest-checksum"},
                {"areaOfInterestIds", "presence-invalid-uuid"}})},
      {"not an object", oneArea, json::array(), reasons({{"presence", "invalid-type"}})},
      {"wrong members",
       oneArea,
       {{"areaOfInterestIds", "A1"}, {"accuracyInM", 1.5}, {"areasOfInterestChecksum", json::object()}},
       reasons({{"presence.areaOfInterestIds", "invalid-type"},
                {"presence.accuracyInM", "invalid-type"},
                {"presence.areasOfInterestChecksum", "invalid-type"}})},
      {"missing members", oneArea, json::object(),
       reasons({{"presence.areaOfInterestIds", "required"},
                {"presence.accuracyInM", "required"},
                {"presence.areasOfInterestChecksum", "required"}})},
  };
  const auto id = seed(1).front();
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // The areas must be in place before the update, since the checksum is compared with what is
    // served then. Clearing the presence history lets the size checks below count this case alone.
    admin("POST", "/_admin/areas", testCase.areas);
    admin("DELETE", "/_admin/presence");
    // The same body that seed() gave this device, so the presence is the one thing the update
    // adds.
    auto request = deviceBody("push-0");
    request["presence"] = testCase.presence;
    const auto response = update(id, request);
    const auto history = admin("GET", "/_admin/presence?userId=user-1&deviceId=" + id);
    if (testCase.reasons.is_null()) {
      EXPECT_EQ(response.status, 200) << response.body;
      ASSERT_EQ(history.size(), 1u);
      EXPECT_EQ(history[0]["presence"], testCase.presence);
      EXPECT_GT(history[0]["receivedAt"].get<std::int64_t>(), 0);
      EXPECT_EQ(admin("GET", "/_admin/devices?userId=user-1")[0]["presence"], testCase.presence);
    } else {
      // A refused presence must leave no entry in the history.
      EXPECT_EQ(body(response), badRequest(testCase.reasons));
      EXPECT_TRUE(history.empty());
    }
  }
}

TEST_F(DevServerDevicesTest, OnlyTheUsersOwnTokenReachesItsDevices) {
  server->putUser({{"userId", "user-2"}});
  const auto otherToken = server->issueTokens("user-2").accessToken;
  const auto id = seed(1).front();
  struct Case {
    std::string bearer;
    int status;
  };
  // A missing or unknown token gives 401; a valid token of another user gives 403. The same status
  // must come back for reading and for writing.
  const std::vector<Case> cases = {{"", 401}, {"not-a-token", 401}, {otherToken, 403}, {token, 200}};
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.status);
    EXPECT_EQ(send("GET", "/v1/users/user-1/devices", testCase.bearer).status, testCase.status);
    EXPECT_EQ(send("PUT", "/v1/users/user-1/devices/" + id, testCase.bearer, deviceBody("p").dump()).status,
              testCase.status);
  }
  EXPECT_EQ(send("POST", "/v1/users/user-2/devices", token, deviceBody("p").dump()).status, 403);
  EXPECT_EQ(send("DELETE", "/v1/users/user-1/devices/" + id, otherToken).status, 403);
  // The refused create above must not have left a device with user-2.
  EXPECT_EQ(admin("GET", "/_admin/devices?userId=user-2"), json::array());
}

TEST_F(DevServerDevicesTest, AnEscapedSlashStaysInsideItsDeviceId) {
  admin("POST", "/_admin/devices",
        {{"userId", "user-1"}, {"devices", json::array({json{{"id", "a/b"}, {"deviceIdentifier", "old"}}})}});
  // Unescaped, the slash starts another path segment, so no device is found. With %2F the id is
  // decoded after the path is split and matches "a/b".
  EXPECT_EQ(update("a/b", deviceBody("new")).status, 404);
  const auto updated = update("a%2Fb", deviceBody("new"));
  EXPECT_EQ(updated.status, 200) << updated.body;
  EXPECT_EQ(body(updated)["id"], "a/b");
  EXPECT_EQ(admin("GET", "/_admin/devices?userId=user-1")[0]["deviceIdentifier"], "new");
  EXPECT_EQ(send("DELETE", "/v1/users/user-1/devices/a%2Fb", token).status, 204);
  const auto recorded = server->recordedRequests();
  ASSERT_FALSE(recorded.empty());
  // The DELETE is the last device request sent. Its recorded target still has %2F, so the client
  // did not decode it on the way out.
  EXPECT_EQ(recorded.back().target, "/v1/users/user-1/devices/a%2Fb");
}

TEST_F(DevServerDevicesTest, ABadBodyIsABadRequest) {
  const auto id = seed(1).front();
  // Both helpers change one member of a good body, so the single reason expected can come from
  // nothing else.
  auto withField = [](const char* key, json value) {
    auto document = deviceBody("push");
    document[key] = std::move(value);
    return document.dump();
  };
  auto without = [](const char* key) {
    auto document = deviceBody("push");
    document.erase(key);
    return document.dump();
  };
  struct Case {
    std::string name;
    std::string body;
    json reasons;
  };
  // The hundred nested lists are balanced and would be valid JSON, yet the depth alone gets them
  // refused as invalid-json. An empty type is reported like a missing one, as required.
  const std::vector<Case> cases = {
      {"not JSON", "{\"name\":", reasons({{"body", "invalid-json"}})},
      {"a list", "[]", reasons({{"body", "invalid-json"}})},
      {"nested too deep", std::string(100, '[') + std::string(100, ']'), reasons({{"body", "invalid-json"}})},
      {"no push token", without("deviceIdentifier"), reasons({{"deviceIdentifier", "required"}})},
      {"empty type", withField("type", ""), reasons({{"type", "required"}})},
      {"numeric name", withField("name", 7), reasons({{"name", "invalid-type"}})},
      {"long build", withField("build", std::string(5000, 'x')), reasons({{"build", "too-long"}})},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // Create and update must check the body alike; the id exists, so the PUT cannot end in a 404
    // instead.
    for (const auto& response : {send("POST", "/v1/users/user-1/devices", token, testCase.body),
                                 send("PUT", "/v1/users/user-1/devices/" + id, token, testCase.body)}) {
      EXPECT_EQ(response.status, 400);
      EXPECT_EQ(body(response)["reason"], testCase.reasons);
      EXPECT_EQ(body(response)["status"], 400);
    }
  }
  // Just the seeded device is left: none of the refused creates stored anything.
  EXPECT_EQ(admin("GET", "/_admin/devices?userId=user-1").size(), 1u);
}

}  // namespace
}  // namespace klaxo::integration
