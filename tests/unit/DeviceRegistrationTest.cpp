/*
 * Checks how this device is registered, updated and deleted on the server, using scripted HTTP
 * answers and a virtual clock. Registration walks the user's paged device list, looks for the
 * saved id or the push token, and then sends nothing, a PUT or a POST. A presence update skips the
 * walk and picks its method from the stored token and device id, and a registrar drops it, queues
 * it or sends it. The tests steer all this through the installed preferences and the queued
 * answers, which must be set before the operation runs.
 */
#include "LocationProcessorFixture.h"
#include "pembra/Registration/DeviceRegistrar.h"
#include "pembra/Registration/DeviceRegistration.h"
#include "platform/memory/FixedDevice.h"

namespace klaxo::testing {
namespace {

using platform::fake::makeHttpResponse;
using platform::fake::makeJsonResponse;

// One entry of the device list. The push token sits in deviceIdentifier, which the walk compares
// with the stored token.
nlohmann::json device(const std::string& id, const std::string& token) {
  return {{"id", id}, {"deviceIdentifier", token}, {"name", "Desk"}, {"type", "apns-desktop"}};
}
// One page of the list as response text. With partial false it is the last page and next can stay
// null; with partial true the walk needs a cursor in next to ask for more.
std::string page(nlohmann::json devices, bool partial, nlohmann::json next = nullptr) {
  return nlohmann::json{{"data", std::move(devices)}, {"partial", partial}, {"next", std::move(next)}}.dump();
}

// The registration's requests on virtual time, against scripted answers.
class DeviceRegistrationTest : public LocationProcessorTest {
 protected:
  // Signs in and stores tok-1 before each test body, so a test about a missing user or another
  // token has to change the preferences itself.
  DeviceRegistrationTest() {
    signIn();
    AppPreferences::installed().setDeviceToken(std::string("tok-1"));
    engine();
  }

  // Runs operation with a completion that records its one call.
  struct Outcome {
    // Counted, not just flagged, so that a completion that never runs and one that runs twice both
    // fail an expectation of 1.
    int calls = 0;
    std::optional<Error> error;
  };
  // The outcome is shared with the completion because a request whose answer is held completes
  // after run has returned. The caller keeps the pointer and sees calls go from 0 to 1 once the
  // answer is released.
  std::shared_ptr<Outcome> run(const std::function<void(DeviceRegistration::Completion)>& operation) {
    auto outcome = std::make_shared<Outcome>();
    operation([outcome](std::optional<Error> error) {
      ++outcome->calls;
      outcome->error = std::move(error);
    });
    fake.runUntilIdle();
    return outcome;
  }
  std::shared_ptr<Outcome> registerDevice() {
    return run([](auto completion) { DeviceRegistration::registerDeviceOnServer(std::move(completion)); });
  }
  std::shared_ptr<Outcome> sendPresence() {
    return run([](auto completion) { DeviceRegistration::sendPresenceUpdate(std::move(completion)); });
  }
  // Gives "none" for success and "?" for an error without a reason, so the two cannot be confused
  // in a comparison.
  static std::string reasonOf(const std::shared_ptr<Outcome>& outcome) {
    return outcome->error ? DeviceRegistration::failureReason(*outcome->error).value_or("?") : "none";
  }
  // An error carries only its localized description, so the key is found by localizing each
  // candidate and comparing. The first equal text wins. An unknown description is returned with
  // its text, which then appears in the failure message.
  std::string descriptionKeyOf(const std::shared_ptr<Outcome>& outcome) {
    if (!outcome->error) return "none";
    for (const auto* key : {"launchHelper.problemRequestingDeviceList", "launchHelper.problemReadingRegistrationList",
                            "launchHelper.unableToRegisterDevice", "launchHelper.unableToReadDeviceIdentifier"}) {
      if (fake.env().bundle->localizedString(key) == outcome->error->description) return key;
    }
    return "unknown: " + outcome->error->description;
  }
  // Throws when there is no such request or its body is not JSON, so bodies that are empty by
  // design, such as a DELETE's, must be checked directly.
  nlohmann::json bodyOf(std::size_t index) { return nlohmann::json::parse(http->requests().at(index).body); }
};

TEST_F(DeviceRegistrationTest, WithoutAPushTokenNothingIsSent) {
  AppPreferences::installed().setDeviceToken(std::nullopt);
  auto outcome = registerDevice();
  // No token is not an error for registration: the completion still runs once, with success.
  EXPECT_EQ(outcome->calls, 1);
  EXPECT_FALSE(outcome->error);
  EXPECT_EQ(http->requestCount(), 0u);
}

TEST_F(DeviceRegistrationTest, ACurrentRegistrationOnPageTwoEndsTheWalkWithoutAnUpdate) {
  AppPreferences::installed().setUserDeviceId(std::string("d-2"));
  http->enqueue(makeJsonResponse(200, page({device("d-1", "other")}, true, "cursor/2 &x")));
  // d-2 has both the saved id and the current token, so nothing needs to be sent. d-3 carries the
  // same token but must not take the place of the saved id.
  http->enqueue(makeJsonResponse(200, page({device("d-2", "tok-1"), device("d-3", "tok-1")}, false)));
  auto outcome = registerDevice();
  EXPECT_EQ(outcome->calls, 1);
  EXPECT_FALSE(outcome->error);
  ASSERT_EQ(http->requestCount(), 2u);
  const auto first = http->requests()[0];
  EXPECT_EQ(first.method, "GET");
  EXPECT_EQ(first.url, "https://acme.example/api/v1/users/u1/devices");
  EXPECT_EQ(first.header("Authorization").value_or(""), "Bearer access-1");
  EXPECT_FALSE(first.header("X-Tarvel-Client")) << "the list is read-only";
  // The cursor is a query value: it cannot add parameters or change the path.
  EXPECT_EQ(http->requests()[1].url, "https://acme.example/api/v1/users/u1/devices?start=cursor%2F2%20%26x");
}

// The number 50 becomes start=50. The second page is the last and is empty too, so the walk ends
// in a create, which uses the third answer.
TEST_F(DeviceRegistrationTest, ANumericCursorIsSentInDecimal) {
  http->enqueue(makeJsonResponse(200, page(nlohmann::json::array(), true, 50)));
  http->enqueue(makeJsonResponse(200, page(nlohmann::json::array(), false)));
  http->enqueue(makeJsonResponse(201, R"({"id":"d-9"})"));
  auto outcome = registerDevice();
  EXPECT_FALSE(outcome->error);
  ASSERT_EQ(http->requestCount(), 3u);
  EXPECT_EQ(http->requests()[1].url, "https://acme.example/api/v1/users/u1/devices?start=50");
}

TEST_F(DeviceRegistrationTest, TheTokenUnderAnotherIdBecomesThisDeviceAndIsUpdatedWithoutPresence) {
  // This id is not in the list. The entry holding tok-1 is taken as this device, and its id d/7
  // replaces the saved one.
  AppPreferences::installed().setUserDeviceId(std::string("old"));
  // Without an active area, the missing presence in the body below would prove little.
  activate({area("A1", 44.9, -93.1, 250)});
  http->enqueue(makeJsonResponse(200, page({device("x", "zzz"), device("d/7", "tok-1")}, false)));
  http->enqueue(makeJsonResponse(200, R"({"id":"d/7"})"));
  auto outcome = registerDevice();
  EXPECT_FALSE(outcome->error);
  EXPECT_EQ(AppPreferences::installed().userDeviceId().value_or(""), "d/7");
  ASSERT_EQ(http->requestCount(), 2u);
  const auto update = http->requests()[1];
  EXPECT_EQ(update.method, "PUT");
  // The slash in the id is escaped to %2F; left as it is, it would split the id into two path
  // segments.
  EXPECT_EQ(update.url, "https://acme.example/api/v1/users/u1/devices/d%2F7");
  EXPECT_EQ(update.header("Content-Type").value_or(""), "application/json");
  EXPECT_EQ(update.header("Accept").value_or(""), "application/json");
  EXPECT_TRUE(update.header("X-Tarvel-Client"));
  const auto body = bodyOf(1);
  // The build is compared with itself, so only the other four values are fixed here. Comparing the
  // whole object also shows that there is no presence key.
  EXPECT_EQ(body, (nlohmann::json{{"name", "Test Desktop"},
                                  {"type", "apns-desktop"},
                                  {"deviceIdentifier", "tok-1"},
                                  {"os", "Test OS 1.0"},
                                  {"build", body["build"]}}));
  // nlohmann::json keeps object keys sorted and dump() adds no spaces, so the texts are equal only
  // if the request was written the same way.
  EXPECT_EQ(update.body, body.dump()) << "compact JSON";
}

TEST_F(DeviceRegistrationTest, AMachineNameThatIsNotUtf8IsSentWithReplacementCharacters) {
  // Written from a pool thread: a name nlohmann refuses to write must not throw there.
  fake.env().device = std::make_shared<platform::FixedDevice>("Desk \xFF", "OS \xC3");
  http->enqueue(makeJsonResponse(200, page(nlohmann::json::array(), false)));
  http->enqueue(makeJsonResponse(201, R"({"id":"new-1"})"));
  auto outcome = registerDevice();
  EXPECT_FALSE(outcome->error);
  ASSERT_EQ(http->requestCount(), 2u);
  EXPECT_EQ(http->requests()[1].method, "POST");
  // The byte FF can never occur in UTF-8, and C3 is a lead byte with nothing after it. Each
  // becomes U+FFFD, whose UTF-8 bytes are EF BF BD.
  EXPECT_EQ(bodyOf(1)["name"], "Desk \xEF\xBF\xBD");
  EXPECT_EQ(bodyOf(1)["os"], "OS \xEF\xBF\xBD");
  EXPECT_EQ(AppPreferences::installed().userDeviceId().value_or(""), "new-1");
}

TEST_F(DeviceRegistrationTest, TheSavedIdWithAnotherTokenIsUpdatedWithTheNewToken) {
  AppPreferences::installed().setUserDeviceId(std::string("d-1"));
  // The saved id is listed with an outdated token, and a later entry holds the current one. The
  // saved id wins: d-1 is updated with tok-1, and the preferences do not move to d-2.
  http->enqueue(makeJsonResponse(200, page({device("d-1", "old-token"), device("d-2", "tok-1")}, false)));
  http->enqueue(makeJsonResponse(200, R"({"id":"d-1"})"));
  auto outcome = registerDevice();
  EXPECT_FALSE(outcome->error);
  ASSERT_EQ(http->requestCount(), 2u);
  EXPECT_EQ(http->requests()[1].method, "PUT");
  EXPECT_EQ(http->requests()[1].url, "https://acme.example/api/v1/users/u1/devices/d-1");
  EXPECT_EQ(bodyOf(1)["deviceIdentifier"], "tok-1");
  EXPECT_EQ(AppPreferences::installed().userDeviceId().value_or(""), "d-1");
}

// With no match on the last page the device is created by a POST to the list's own URL. The active
// area shows that a create carries no presence, and the id in the answer becomes the saved one.
TEST_F(DeviceRegistrationTest, NoMatchOnTheLastPageCreatesTheDeviceAndKeepsItsId) {
  activate({area("A1", 44.9, -93.1, 250)});
  http->enqueue(makeJsonResponse(200, page({device("d-1", "other")}, false)));
  http->enqueue(makeJsonResponse(201, R"({"id":"new-1","type":"apns-desktop"})"));
  auto outcome = registerDevice();
  EXPECT_FALSE(outcome->error);
  ASSERT_EQ(http->requestCount(), 2u);
  EXPECT_EQ(http->requests()[1].method, "POST");
  EXPECT_EQ(http->requests()[1].url, "https://acme.example/api/v1/users/u1/devices");
  EXPECT_FALSE(bodyOf(1).contains("presence"));
  EXPECT_EQ(AppPreferences::installed().userDeviceId().value_or(""), "new-1");
}

// An unreadable page must not be taken for an empty one. An empty last page leads to a create, so
// the same treatment here could register a device that is already listed.
TEST_F(DeviceRegistrationTest, UnreadableDeviceListsEndInTheReadingError) {
  struct Case {
    std::string body;
    const char* why;
  };
  for (const auto& c : std::vector<Case>{{page(nlohmann::json::array(), true, nullptr), "partial with a null next"},
                                         {R"({"data":[],"partial":true})", "partial without next"},
                                         {page(nlohmann::json::array(), true, true), "a next of another type"},
                                         {"<html>oops</html>", "not JSON"},
                                         {"", "empty"},
                                         {R"({"devices":[]})", "no data"},
                                         {R"([1,2])", "not an object"},
                                         {R"({"data":{"id":"d-1"}})", "data not a list"}}) {
    http->clearRequests();
    http->enqueue(makeJsonResponse(200, c.body));
    auto outcome = registerDevice();
    EXPECT_EQ(outcome->calls, 1) << c.why;
    EXPECT_EQ(descriptionKeyOf(outcome), "launchHelper.problemReadingRegistrationList") << c.why;
    EXPECT_EQ(reasonOf(outcome), "REGISTER_DEVICE_FAILED") << c.why;
    // The list request is the only one: neither another page nor a create follows.
    EXPECT_EQ(http->requestCount(), 1u) << c.why;
  }
}

TEST_F(DeviceRegistrationTest, EntriesOfTheWrongShapeAreNotMatches) {
  http->enqueue(makeJsonResponse(
      200,
      page({7, "x", nullptr, {{"id", 5}, {"deviceIdentifier", "tok-1"}}, {{"deviceIdentifier", "tok-1"}}}, false)));
  http->enqueue(makeJsonResponse(201, R"({"id":"new-1"})"));
  auto outcome = registerDevice();
  EXPECT_FALSE(outcome->error);
  ASSERT_EQ(http->requestCount(), 2u);
  EXPECT_EQ(http->requests()[1].method, "POST");
}

// The server drives the walk: a cursor it sent before, or a list that never
// ends, ends the walk in the reading error after a bounded number of pages.
TEST_F(DeviceRegistrationTest, ADeviceListThatNeverEndsEndsTheWalk) {
  struct Case {
    const char* why;
    // Gets the index of the page being answered, starting at 0, and returns the cursor to put in
    // it.
    std::function<nlohmann::json(std::size_t page)> next;
    std::size_t requests;
  };
  // In the second row the pages give a, b and a again; the repeat is seen on the third page, so
  // there are 3 requests. A cursor that repeats at once stops after 2. When each cursor is new,
  // the limit of 200 pages ends the walk.
  const Case cases[] = {
      {"the same cursor again", [](std::size_t) { return nlohmann::json("c-1"); }, 2},
      {"an earlier cursor", [](std::size_t page) { return nlohmann::json(page % 2 ? "b" : "a"); }, 3},
      {"the same number again", [](std::size_t) { return nlohmann::json(5); }, 2},
      {"a new cursor forever", [](std::size_t page) { return nlohmann::json("c-" + std::to_string(page)); }, 200},
  };
  for (const auto& c : cases) {
    http->clearRequests();
    std::size_t pages = 0;
    http->setHandler([&](const platform::HttpRequest&) -> std::optional<platform::HttpResult> {
      // The test's own bound: a walk without one would run until memory ends.
      if (pages > 1000) return makeJsonResponse(503, R"({"error":"enough"})");
      // c.next gets the old value of pages, and the increment counts this page as answered.
      return makeJsonResponse(200, page({device("d-1", "other")}, true, c.next(pages++)));
    });
    auto outcome = registerDevice();
    EXPECT_EQ(outcome->calls, 1) << c.why;
    EXPECT_EQ(descriptionKeyOf(outcome), "launchHelper.problemReadingRegistrationList") << c.why;
    EXPECT_EQ(http->requestCount(), c.requests) << c.why;
  }
  // The handler refers to variables of the loop above, which are gone by now, so it must not stay
  // installed.
  http->setHandler(nullptr);
}

// An id that cannot stand in a URL would send the device record to another
// resource ("/users/u1/devices/.." is "/users/u1/"): it is no id.
TEST_F(DeviceRegistrationTest, AListedIdThatWouldNameAnotherResourceIsNoMatch) {
  for (const char* id : {"..", ".", ""}) {
    http->clearRequests();
    // The create in the previous round stored new-1; without this reset the next id would be tried
    // with a saved id in place.
    AppPreferences::installed().setUserDeviceId(std::nullopt);
    http->enqueue(makeJsonResponse(200, page({device(id, "tok-1")}, false)));
    http->enqueue(makeJsonResponse(201, R"({"id":"new-1"})"));
    auto outcome = registerDevice();
    EXPECT_FALSE(outcome->error) << id;
    ASSERT_EQ(http->requestCount(), 2u) << id;
    EXPECT_EQ(http->requests()[1].method, "POST") << id;
    EXPECT_EQ(http->requests()[1].url, "https://acme.example/api/v1/users/u1/devices") << id;
    EXPECT_EQ(AppPreferences::installed().userDeviceId().value_or(""), "new-1") << id;
  }
  // A stored one is never sent either.
  AppPreferences::installed().setUserDeviceId(std::string(".."));
  http->clearRequests();
  // With a token and a saved id this would be a PUT. The id is refused before anything is sent,
  // and the update does not turn into a create instead.
  EXPECT_EQ(descriptionKeyOf(sendPresence()), "launchHelper.unableToRegisterDevice");
  EXPECT_EQ(http->requestCount(), 0u);
}

// A create succeeds only when the device's id was stored: otherwise nothing
// could ever update or delete it and the script would believe in a device
// that gets no alerts.
TEST_F(DeviceRegistrationTest, ACreateWithoutAStoredIdFails) {
  struct Case {
    platform::HttpResponse answer;
    // The expected description key; "none" means success, as descriptionKeyOf returns it.
    const char* key;
    const char* why;
  };
  const std::string checksumStale =
      R"({"field":"areasOfInterestChecksum","type":"invalid-areas-of-interest-checksum"})";
  // The row with known reasons only shows a difference from updates: the same kind of 400 counts
  // as success when an existing device is updated, but a create that yields no id has to fail.
  const Case cases[] = {
      {makeJsonResponse(201, R"({"id":"new-1"})"), "none", "created"},
      {makeJsonResponse(201, R"({"id":7})"), "launchHelper.unableToReadDeviceIdentifier", "a numeric id"},
      {makeJsonResponse(201, R"({"id":null})"), "launchHelper.unableToReadDeviceIdentifier", "a null id"},
      {makeJsonResponse(201, R"({})"), "launchHelper.unableToReadDeviceIdentifier", "no id"},
      {makeJsonResponse(201, R"({"id":".."})"), "launchHelper.unableToReadDeviceIdentifier", "an id of \"..\""},
      {makeJsonResponse(201, "[]"), "launchHelper.unableToReadDeviceIdentifier", "a list"},
      {makeJsonResponse(400, R"({"status":400,"reason":[]})"), "launchHelper.unableToRegisterDevice", "no reasons"},
      {makeJsonResponse(400, R"({"status":400,"reason":[)" + checksumStale + "]}"),
       "launchHelper.unableToRegisterDevice", "known reasons only"},
      {makeJsonResponse(400, R"({"status":400})"), "launchHelper.unableToRegisterDevice", "no reason list"},
  };
  for (const auto& c : cases) {
    AppPreferences::installed().setUserDeviceId(std::nullopt);
    http->clearRequests();
    // Answers by the kind of request, not in order, because a stale checksum can start an area
    // refresh whose request may come in between. Device list requests get an empty last page, so
    // each row reaches the create.
    http->setHandler([&](const platform::HttpRequest& request) -> std::optional<platform::HttpResult> {
      if (request.method == "POST") return c.answer;
      if (request.url.find("areas-of-interest") != std::string::npos) return makeJsonResponse(200, R"({"data":[]})");
      return makeJsonResponse(200, page(nlohmann::json::array(), false));
    });
    auto outcome = registerDevice();
    // Request 0 is the list and request 1 the create. Using at makes a missing create throw
    // instead of reading past the end.
    EXPECT_EQ(http->requests().at(1).method, "POST") << c.why;
    EXPECT_EQ(descriptionKeyOf(outcome), c.key) << c.why;
    // The id is stored exactly when the outcome is a success; it was cleared at the top of the
    // loop, so a leftover cannot pass for a new one.
    EXPECT_EQ(AppPreferences::installed().userDeviceId().has_value(), std::string(c.key) == "none") << c.why;
    http->setHandler(nullptr);
  }
}

TEST_F(DeviceRegistrationTest, AFailedListRequestEndsInTheRequestingError) {
  // An HTTP error status and a transport failure without any response end in the same error, which
  // differs from the one for a list that arrived but could not be read.
  for (auto answer :
       {platform::HttpResult(makeJsonResponse(503, R"({"error":"busy"})")),
        platform::HttpResult(platform::TransportError{platform::TransportError::Kind::Timeout, "slow"})}) {
    http->enqueue(answer);
    auto outcome = registerDevice();
    EXPECT_EQ(descriptionKeyOf(outcome), "launchHelper.problemRequestingDeviceList");
    EXPECT_EQ(reasonOf(outcome), "REGISTER_DEVICE_FAILED");
  }
  EXPECT_EQ(AppPreferences::installed().userId().value_or(""), "u1") << "an outage signs nobody out";
}

TEST_F(DeviceRegistrationTest, WithoutAUserOrAServerNothingIsSent) {
  // The device id and the token are both set, so the missing user alone is what stops the two
  // operations.
  AppPreferences::installed().setUserDeviceId(std::string("d-1"));
  AppPreferences::installed().setUserId(std::nullopt);
  EXPECT_EQ(reasonOf(registerDevice()), "REGISTER_DEVICE_FAILED");
  EXPECT_EQ(reasonOf(sendPresence()), "REGISTER_DEVICE_FAILED");
  EXPECT_EQ(http->requestCount(), 0u);
  // A request refused this early must not stay pending, or a later identical one would be dropped
  // as a duplicate.
  EXPECT_TRUE(DeviceRegistration::registrar()->pendingRequests().empty());
}

// Token and id give a PUT, a token alone a POST, an id alone a DELETE, and neither gives nothing
// but a notification that a no-op was dropped. An area is active in each row, yet only the PUT
// carries presence.
TEST_F(DeviceRegistrationTest, PresenceUpdatesChooseTheirMethodFromTokenAndDeviceId) {
  struct Case {
    std::optional<std::string> token;
    std::optional<std::string> deviceId;
    const char* method;  // empty: nothing sent
    bool presence;
  };
  activate({area("A1", 44.9, -93.1, 250)});
  for (const auto& c : std::vector<Case>{{"tok-1", "d-1", "PUT", true},
                                         {"tok-1", std::nullopt, "POST", false},
                                         {std::nullopt, "d-1", "DELETE", false},
                                         {std::nullopt, std::nullopt, "", false}}) {
    AppPreferences::installed().setDeviceToken(c.token);
    AppPreferences::installed().setUserDeviceId(c.deviceId);
    http->clearRequests();
    http->enqueue(c.token ? makeJsonResponse(200, R"({"id":"d-1"})") : makeHttpResponse(204));
    int noOps = 0;
    auto token = fake.env().notificationCenter->addObserver(
        DeviceRegistrar::kDidDropNoOpRequest, [&](const std::string&, const nlohmann::json&) { ++noOps; });
    auto outcome = sendPresence();
    // The observer writes to noOps, which belongs to this round, so it has to be removed before
    // the round ends.
    fake.env().notificationCenter->removeObserver(token);
    EXPECT_FALSE(outcome->error) << c.method;
    ASSERT_EQ(http->requestCount(), std::string(c.method).empty() ? 0u : 1u) << c.method;
    EXPECT_EQ(noOps, std::string(c.method).empty() ? 1 : 0);
    if (std::string(c.method).empty()) continue;
    const auto request = http->requests()[0];
    EXPECT_EQ(request.method, c.method);
    if (request.method == "DELETE") {
      EXPECT_TRUE(request.body.empty());
    } else {
      EXPECT_EQ(bodyOf(0).contains("presence"), c.presence) << c.method;
    }
  }
}

TEST_F(DeviceRegistrationTest, TheUpdateCarriesThePresenceObject) {
  activate({area("A1", 44.9, -93.1, 250)});
  engine().setCurrentlyInsideAoIs({"A1"});
  AppPreferences::installed().setUserDeviceId(std::string("d-1"));
  http->enqueue(makeJsonResponse(200, R"({"id":"d-1"})"));
  EXPECT_FALSE(sendPresence()->error);
  // The presence object is compared as a whole, so an extra or missing key fails as well as a
  // wrong value.
  EXPECT_EQ(bodyOf(0)["presence"], (nlohmann::json{{"areaOfInterestIds", {"A1"}},
                                                   {"accuracyInM", 0},
                                                   {"areasOfInterestChecksum", "7b3d574777ffe57a7b4a663ce1a060cc"}}));
}

TEST_F(DeviceRegistrationTest, AnIdenticalPendingRequestIsAnsweredAtOnceAndNotSent) {
  AppPreferences::installed().setUserDeviceId(std::string("d-1"));
  std::vector<std::string> posted;
  for (const auto* name : {DeviceRegistrar::kDidEnqueueRequest, DeviceRegistrar::kDidDropIdenticalRequest,
                           DeviceRegistrar::kDidBeginApiRequest}) {
    fake.env().notificationCenter->addObserver(
        name, [&](const std::string& posting, const nlohmann::json&) { posted.push_back(posting); });
  }
  // With no answer queued the request is sent and then waits, so it is still pending when the same
  // update is asked for again.
  auto first = sendPresence();  // held: no scripted answer
  EXPECT_EQ(first->calls, 0);
  int secondCalls = 0;
  DeviceRegistration::sendPresenceUpdate([&](std::optional<Error> error) {
    ++secondCalls;
    EXPECT_FALSE(error);
  });
  // Checked before the scheduler runs again. The duplicate reports success at once, although the
  // first request has no answer yet.
  EXPECT_EQ(secondCalls, 1) << "answered on the caller's thread, before returning";
  fake.runUntilIdle();
  EXPECT_EQ(http->requestCount(), 1u);
  // The second request posts only the drop: it is recognised before it is queued, so there is one
  // enqueue and one begin in total.
  EXPECT_EQ(posted,
            (std::vector<std::string>{"CreateOrUpdateDeviceDidEnqueueRequest", "CreateOrUpdateDeviceDidBeginApiRequest",
                                      "CreateOrUpdateDeviceDidDropIdenticalRequest"}));
  ASSERT_TRUE(http->releaseHeld(makeJsonResponse(200, R"({"id":"d-1"})")));
  fake.runUntilIdle();
  EXPECT_EQ(first->calls, 1);
  EXPECT_TRUE(DeviceRegistration::registrar()->pendingRequests().empty());
}

TEST_F(DeviceRegistrationTest, ADroppedIdenticalRequestIsLoggedWithoutItsPushToken) {
  struct Case {
    std::string token;
    std::string shown;
  };
  // A short token is shown by its length alone, since its last characters would give most of it
  // away. The 64-character one also shows its last four, a1b2.
  const Case cases[] = {
      {"tok-1", R"x("deviceToken":"(5 characters)")x"},
      {"a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6e7f8a9b0c1d2e3f4a5b6c7d8e9f0a1b2",
       R"x("deviceToken":"(64 characters, ending a1b2)")x"},
  };
  AppPreferences::installed().setUserDeviceId(std::string("d-1"));
  for (const auto& c : cases) {
    AppPreferences::installed().setDeviceToken(c.token);
    auto first = sendPresence();  // held: no scripted answer
    // Created after the first request, so the text holds only what is logged from the duplicate
    // onwards.
    LogCapture log;
    sendPresence();
    const auto text = log.text();
    EXPECT_NE(text.find("Dropping identical request: {"), std::string::npos) << text;
    EXPECT_NE(text.find(c.shown), std::string::npos) << text;
    EXPECT_EQ(text.find(c.token), std::string::npos) << text;
    // Ends the first request so that the next row starts with nothing pending and its own first
    // update is really sent.
    ASSERT_TRUE(http->releaseHeld(makeJsonResponse(200, R"({"id":"d-1"})")));
    fake.runUntilIdle();
    EXPECT_EQ(first->calls, 1);
  }
}

TEST_F(DeviceRegistrationTest, ARequestWaitingForTheSlotGivesUpAfterItsBound) {
  AppPreferences::installed().setUserDeviceId(std::string("d-1"));
  auto first = sendPresence();  // holds the slot: its answer is held
  // Another token makes the second request different from the first. An identical one would be
  // dropped at once instead of waiting for the slot.
  AppPreferences::installed().setDeviceToken(std::string("tok-2"));
  auto second = sendPresence();
  EXPECT_EQ(DeviceRegistration::registrar()->pendingRequests().size(), 2u);
  // One second before the bound the request still waits; the next second ends it, which fixes the
  // limit on the virtual clock.
  fake.advance(DeviceRegistrar::kSlotWaitSeconds - 1);
  EXPECT_EQ(second->calls, 0);
  fake.advance(1);
  EXPECT_EQ(second->calls, 1);
  ASSERT_TRUE(second->error) << "nothing was sent";
  EXPECT_EQ(second->error->userInfo.value("NSDebugDescription", ""), DeviceRegistration::kRegisterDeviceFailed);
  // Only the waiting request is given up. The first one keeps the slot, however long its answer
  // takes.
  EXPECT_EQ(DeviceRegistration::registrar()->pendingRequests().size(), 1u);
  EXPECT_EQ(http->requestCount(), 1u);

  // The slot is handed on in order once the first request ends.
  auto third = sendPresence();
  ASSERT_TRUE(http->releaseHeld(makeJsonResponse(200, R"({"id":"d-1"})")));
  fake.runUntilIdle();
  EXPECT_EQ(first->calls, 1);
  EXPECT_EQ(http->requestCount(), 2u);
  ASSERT_TRUE(http->releaseHeld(makeJsonResponse(200, R"({"id":"d-1"})")));
  fake.runUntilIdle();
  EXPECT_EQ(third->calls, 1);
  EXPECT_FALSE(DeviceRegistration::registrar()->pendingRequests().size());
  // The third request got the slot before its bound, so its timer must have been cancelled.
  EXPECT_EQ(fake.scheduler().pendingCount(), 0u) << "no wake-up is left behind";
}

TEST_F(DeviceRegistrationTest, AnswersEndInTheirOutcome) {
  struct Case {
    // Holds either a response or a transport error, so failures without any response can share the
    // table.
    platform::HttpResult answer;
    const char* key;  // "none": success
    const char* reason;
    const char* why;
  };
  const std::string checksumStale =
      R"({"field":"areasOfInterestChecksum","type":"invalid-areas-of-interest-checksum"})";
  const std::string invalidUuid = R"({"field":"areaOfInterestIds","type":"presence-invalid-uuid"})";
  const std::string disabled = R"({"field":"deviceIdentifier","type":"extension-disabled"})";
  const std::string limit = R"({"field":"deviceIdentifier","type":"device-limit-exceeded"})";
  const std::string other = R"({"field":"name","type":"too-long"})";
  // Builds a 400 answer whose reason list holds the given entries; an empty string gives an empty
  // list.
  auto bad = [](const std::string& entries) {
    return makeJsonResponse(400, R"({"status":400,"reason":[)" + entries + "]}");
  };
  // A 2xx answer needs a JSON body but not an id. A 400 with a status and a reason list succeeds
  // if its entries are all known presence problems or there are none. With disabled, limit and
  // other in that order the result is DEVICE_LIMIT_EXCEEDED: limit replaces disabled, and other
  // sets no reason of its own.
  const std::vector<Case> cases = {
      {makeJsonResponse(200, R"({"id":"d-1"})"), "none", "none", "2xx with the id"},
      {makeJsonResponse(200, "[]"), "none", "none", "2xx JSON without an id"},
      {makeHttpResponse(200, ""), "launchHelper.unableToReadDeviceIdentifier", "REGISTER_DEVICE_FAILED", "2xx empty"},
      {makeHttpResponse(200, "ok"), "launchHelper.unableToReadDeviceIdentifier", "REGISTER_DEVICE_FAILED", "2xx text"},
      {makeHttpResponse(500, ""), "launchHelper.unableToRegisterDevice", "REGISTER_DEVICE_FAILED", "5xx empty"},
      {platform::TransportError{platform::TransportError::Kind::CannotConnect, "refused"},
       "launchHelper.unableToRegisterDevice", "REGISTER_DEVICE_FAILED", "no response"},
      {makeHttpResponse(502, "<html>Bad gateway</html>"), "launchHelper.unableToRegisterDevice",
       "REGISTER_DEVICE_FAILED", "5xx HTML"},
      {makeJsonResponse(429, R"({"status":429,"reason":[]})"), "launchHelper.unableToRegisterDevice",
       "REGISTER_DEVICE_FAILED", "429 JSON"},
      {makeJsonResponse(400, R"({"reason":[]})"), "launchHelper.unableToRegisterDevice", "REGISTER_DEVICE_FAILED",
       "400 without status"},
      {bad(checksumStale + "," + invalidUuid), "none", "none", "all known"},
      {bad(""), "none", "none", "no entries"},
      {bad(disabled), "launchHelper.unableToRegisterDevice", "PUSH_EXTENSION_DISABLED", "extension disabled"},
      {bad(limit), "launchHelper.unableToRegisterDevice", "DEVICE_LIMIT_EXCEEDED", "limit"},
      {bad(other), "launchHelper.unableToRegisterDevice", "REGISTER_DEVICE_FAILED", "other entry"},
      {bad(disabled + "," + limit + "," + other), "launchHelper.unableToRegisterDevice", "DEVICE_LIMIT_EXCEEDED",
       "the last reason decides"},
      {bad(R"(7,"x",null)"), "launchHelper.unableToRegisterDevice", "REGISTER_DEVICE_FAILED", "odd entries"},
  };
  // The saved id makes each update a PUT, so the rows differ only in their answers.
  AppPreferences::installed().setUserDeviceId(std::string("d-1"));
  for (const auto& c : cases) {
    http->clearRequests();
    http->enqueue(c.answer);
    auto outcome = sendPresence();
    EXPECT_EQ(outcome->calls, 1) << c.why;
    EXPECT_EQ(descriptionKeyOf(outcome), c.key) << c.why;
    EXPECT_EQ(reasonOf(outcome), c.reason) << c.why;
    if (outcome->error) {
      // Domain and code are the same for each failure, so callers must tell failures apart by the
      // reason or the description.
      EXPECT_EQ(outcome->error->domain, "pembra");
      EXPECT_EQ(outcome->error->code, 32432311);
    }
    EXPECT_EQ(AppPreferences::installed().userId().value_or(""), "u1") << c.why;
    EXPECT_TRUE(DeviceRegistration::registrar()->pendingRequests().empty()) << c.why;
  }
}

TEST_F(DeviceRegistrationTest, AStaleChecksumStartsAnAreaRefresh) {
  AppPreferences::installed().setUserDeviceId(std::string("d-1"));
  LogCapture log;
  http->enqueue(makeJsonResponse(
      400,
      R"({"status":400,"reason":[{"field":"areasOfInterestChecksum","type":"invalid-areas-of-interest-checksum"}]})"));
  // Answers the area refresh that follows the 400. The answers are used in order, so this one must
  // be queued second.
  http->enqueue(makeJsonResponse(200, R"({"data":[]})"));
  // The caller sees success: the stale checksum is dealt with by the refresh and is not reported
  // as a failed update.
  EXPECT_FALSE(sendPresence()->error);
  ASSERT_EQ(http->requestCount(), 2u);
  EXPECT_EQ(http->requests()[1].url, "https://acme.example/api/v1/areas-of-interest?syncedDeviceTypes=desktop");
  EXPECT_TRUE(log.contains("Areas of Interest update due to stale AoI checksum completed."));
}

TEST_F(DeviceRegistrationTest, ASuccessfulDeletionWithAnEmptyBodySucceeds) {
  AppPreferences::installed().setDeviceToken(std::nullopt);
  AppPreferences::installed().setUserDeviceId(std::string("d-1"));
  // An empty body is fine for a DELETE under either status, while an update answered with an empty
  // 200 fails for want of JSON.
  for (const auto& answer : {makeHttpResponse(204, ""), makeHttpResponse(200, "")}) {
    http->enqueue(answer);
    EXPECT_FALSE(sendPresence()->error);
  }
  // A deletion leaves the saved device id in place, which is also why the second round sends a
  // DELETE again and not a no-op.
  EXPECT_EQ(AppPreferences::installed().userDeviceId().value_or(""), "d-1");
}

}  // namespace
}  // namespace klaxo::testing
