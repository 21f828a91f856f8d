/*
 * Runs sign-out against a scripted HTTP client and checks the order stop, ask the server, wipe,
 * resolve. Requests without a queued answer are held until a test releases them, which lets it
 * look at the state while the deletion is in flight. Work moves on only when a test runs the queue
 * or advances the virtual clock. The last tests release answers to requests from before the
 * sign-out and check that they leave nothing behind in the preferences.
 */
#include "CountingStore.h"
#include "KLXFixture.h"
#include "pembra/Registration/DeviceRegistration.h"
#include "pembra/Registration/SignOutHelper.h"
#include "platform/Keychain.h"

namespace klaxo::testing {
namespace {

using platform::fake::makeHttpResponse;
using platform::fake::makeJsonResponse;

// Sign-out on virtual time: what stops, what the server is asked, and the
// local wipe that always follows.
class SignOutHelperTest : public LocationProcessorTest {
 protected:
  // Both identifiers are stored because they fare differently: the device id "d-1" goes with the
  // sign-in, while the device token "tok-1" outlives the sign-out.
  SignOutHelperTest() {
    engine();
    signIn();
    AppPreferences::installed().setDeviceToken(std::string("tok-1"));
    AppPreferences::installed().setUserDeviceId(std::string("d-1"));
    AppPreferences::installed().savePreferences();
  }

  // Starts the sign-out; the results land in resolutions and rejections.
  void logout() {
    SignOutHelper::logoutWithResolver(
        [this](const nlohmann::json& value) { resolutions.push_back(value); },
        [this](const std::string& code, const std::string&, const Error&) { rejections.push_back(code); });
  }
  // Counted by method, because presence updates of the device land in the same list of requests.
  std::size_t deleteRequests() {
    std::size_t count = 0;
    for (const auto& request : http->requests()) count += request.method == "DELETE" ? 1 : 0;
    return count;
  }
  // The authorization is looked for both through OAuth2Utils and in the keychain itself, so
  // clearing just one of the two places does not count as wiped. The device token and the API URL
  // are left out because they are meant to stay.
  bool wiped() {
    return !AppPreferences::installed().userId() && !AppPreferences::installed().userDeviceId() &&
           !OAuth2Utils::getAuthorization() && !fake.env().keychain->read(OAuth2Utils::kKeychainItem);
  }

  LogCapture log;
  std::vector<nlohmann::json> resolutions;
  std::vector<std::string> rejections;
};

TEST_F(SignOutHelperTest, LocationWorkStopsInOrderBeforeTheServerIsAsked) {
  activate({area("A1", 44.9, -93.1, 250)});
  // Drops the steps recorded while the area was activated, so only those of the sign-out are
  // compared.
  engine().shutdownSteps.clear();
  logout();
  // Checked before the queue runs: the stops happen inside the logout call itself and do not wait
  // for the server.
  EXPECT_EQ(engine().shutdownSteps, (std::vector<std::string>{"areas emptied", "location services", "tracking"}));
  EXPECT_TRUE(storedIds().empty());
  EXPECT_TRUE(manager->monitoredRegions().empty());
  fake.runUntilIdle();
  // While the deletion is in flight the sign-in is still in place.
  EXPECT_EQ(http->heldCount(), 1u);
  EXPECT_EQ(AppPreferences::installed().userId(), "u1");
  EXPECT_TRUE(resolutions.empty());
}

TEST_F(SignOutHelperTest, MissingDataSkipsTheServerAndStillWipes) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"no user", [] { AppPreferences::installed().setUserId(std::nullopt); },
       "Skipping unregistration for pushes because lacking some data."},
      {"empty user", [] { AppPreferences::installed().setUserId(std::string()); },
       "Skipping unregistration for pushes because lacking some data."},
      {"unusable api url", [] { AppPreferences::installed().setApiUrl(std::string("not a url")); },
       "Skipping unregistration for pushes because lacking some data."},
      {"no authorization", [] { OAuth2Utils::setAuthorization(nullptr); },
       "Skipping unregistration for pushes because not ready to authorize requests."},
      {"no device id", [] { AppPreferences::installed().setUserDeviceId(std::nullopt); },
       "Skipping unregistration for pushes because we don't have a registered user device id present."},
      {"empty device id", [] { AppPreferences::installed().setUserDeviceId(std::string()); },
       "Skipping unregistration for pushes because we don't have a registered user device id present."},
  };
  // Each round ends in a wipe, so the next has to sign in again. The API URL is set back by hand
  // because sign-out keeps it, and the "unusable api url" case would otherwise spoil the rounds
  // after it. arrange comes last so that its one gap is not filled again.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    signIn();
    AppPreferences::installed().setApiUrl(std::string("https://acme.example/api"));
    AppPreferences::installed().setUserDeviceId(std::string("d-1"));
    c.arrange();
    resolutions.clear();
    http->clearRequests();
    logout();
    fake.runUntilIdle();
    EXPECT_EQ(http->requestCount(), 0u);
    EXPECT_TRUE(log.contains(c.line));
    // Skipping the server is no failure for the caller: the result is still a single true.
    EXPECT_EQ(resolutions, std::vector<nlohmann::json>{true});
    EXPECT_TRUE(wiped());
    EXPECT_EQ(AppPreferences::installed().deviceToken(), "tok-1");
  }
}

TEST_F(SignOutHelperTest, TheDeviceIsDeletedWithTheSignInsHeadersAndThenWiped) {
  // A space and a slash in the user id must be escaped as %20 and %2F; a bare slash would split
  // the id into two path segments.
  AppPreferences::installed().setUserId(std::string("u 1/x"));
  logout();
  fake.runUntilIdle();
  ASSERT_EQ(http->requestCount(), 1u);
  const auto request = http->requests().front();
  EXPECT_EQ(request.method, "DELETE");
  EXPECT_EQ(request.url, "https://acme.example/api/v1/users/u%201%2Fx/devices/d-1");
  EXPECT_EQ(request.header("Authorization"), "Bearer access-1");
  EXPECT_TRUE(request.header("X-Tarvel-Client"));
  EXPECT_TRUE(request.body.empty());
  EXPECT_EQ(request.timeout.count(), 15);
  // The answer is still held, so nothing may be resolved yet.
  EXPECT_TRUE(resolutions.empty());
  ASSERT_TRUE(http->releaseHeld(makeJsonResponse(200, "{}")));
  fake.runUntilIdle();
  EXPECT_EQ(resolutions, std::vector<nlohmann::json>{true});
  EXPECT_TRUE(wiped());
  EXPECT_EQ(AppPreferences::installed().deviceToken(), "tok-1");
  EXPECT_EQ(AppPreferences::installed().apiUrl(), "https://acme.example/api");
  EXPECT_FALSE(log.contains("Problem"));
}

TEST_F(SignOutHelperTest, AServerThatStallsFifteenSecondsIsGivenUp) {
  // Lets a held request run into its own timeout on virtual time. 14.9 s is just short of the 15 s
  // limit, and the further 0.1 s reaches it.
  http->expireHeldRequestsOn(fake.env().scheduler->mainQueue());
  logout();
  fake.runUntilIdle();
  fake.advance(14.9);
  EXPECT_TRUE(resolutions.empty());
  EXPECT_EQ(AppPreferences::installed().userId(), "u1");
  fake.advance(0.1);
  EXPECT_TRUE(log.contains("Problem Unregistering device from api: Timeout"));
  EXPECT_EQ(resolutions, std::vector<nlohmann::json>{true});
  EXPECT_TRUE(wiped());
}

TEST_F(SignOutHelperTest, EveryAnswerEndsInOneWipeAndOneResolution) {
  struct Case {
    const char* name;
    platform::HttpResult answer;
    const char* line;
  };
  // A null line means that no problem may be logged. Empty bodies belong there, whether the status
  // is 204 or 200, while a body that is not JSON is logged although the status was 200. None of
  // these outcomes holds up the wipe.
  const std::vector<Case> cases = {
      {"json", makeJsonResponse(200, R"({"id":"d-1"})"), nullptr},
      {"empty body", makeHttpResponse(204), nullptr},
      {"empty body of a 200", makeHttpResponse(200), nullptr},
      {"not json", makeHttpResponse(200, "<html>"),
       "Problem Parsing Push Unregistration Result, (null)\nError: The data couldn't be read"},
      {"server error", makeJsonResponse(503, "{}"),
       "Problem Unregistering device from api: The server answered HTTP 503."},
      {"not found", makeJsonResponse(404, "{}"),
       "Problem Unregistering device from api: The server answered HTTP 404."},
      {"reset", platform::TransportError{platform::TransportError::Kind::Other, "connection reset"},
       "Problem Unregistering device from api: Other: connection reset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    signIn();
    AppPreferences::installed().setUserDeviceId(std::string("d-1"));
    resolutions.clear();
    // A capture of its own for each round, so that a "Problem" logged in an earlier one cannot
    // break the check that there is none.
    LogCapture caseLog;
    // Queued before the logout, so the deletion is answered at once and not held.
    http->enqueue(c.answer);
    logout();
    // Goes well past the 15 s timeout, which would show a second resolution if the timeout still
    // fired after the answer.
    fake.advance(60);
    EXPECT_EQ(resolutions, std::vector<nlohmann::json>{true});
    EXPECT_TRUE(rejections.empty());
    EXPECT_TRUE(wiped());
    if (c.line) {
      EXPECT_TRUE(caseLog.contains(c.line)) << caseLog.text();
    } else {
      EXPECT_FALSE(caseLog.contains("Problem")) << caseLog.text();
    }
  }
}

TEST_F(SignOutHelperTest, ADebouncedPresenceUpdateIsNotSentForTheGoneUser) {
  engine().sendsPresence = true;
  activate({area("A1", 44.9, -93.1, 250)});  // schedules a presence update 3 s later
  logout();
  // 10 s is past the 3 s delay of the presence update, while the deletion is still waiting for its
  // answer.
  fake.advance(10);
  EXPECT_EQ(deleteRequests(), 1u);
  EXPECT_EQ(http->requestCount(), 1u);  // no PUT of the device
  ASSERT_TRUE(http->releaseHeld(makeHttpResponse(204)));
  fake.advance(10);
  EXPECT_EQ(http->requestCount(), 1u);
  EXPECT_TRUE(wiped());
}

TEST_F(SignOutHelperTest, APresenceAnswerAfterSignOutWritesNothingBack) {
  engine().sendsPresence = true;
  activate({area("A1", 44.9, -93.1, 250)});
  engine().setCurrentlyInsideAoIs({"A1"});
  fake.advance(10);  // the update goes out and waits for its answer
  ASSERT_EQ(http->heldCount(), 1u);
  // The queued answer goes to the next request, the deletion; the presence update sent earlier
  // stays held.
  http->enqueue(makeHttpResponse(204));  // the deletion's answer
  logout();
  fake.runUntilIdle();
  ASSERT_EQ(resolutions, std::vector<nlohmann::json>{true});
  // The late answer carries a new device id, "d-2", which must not be stored now that the user is
  // gone.
  ASSERT_TRUE(http->releaseHeld(makeJsonResponse(200, R"({"id":"d-2"})")));
  fake.advance(10);
  EXPECT_FALSE(AppPreferences::installed().userDeviceId());
  EXPECT_FALSE(AppPreferences::installed().lastReportedAoIs());
  EXPECT_FALSE(AppPreferences::installed().userId());
  // The two are the presence update and the deletion.
  EXPECT_EQ(http->requestCount(), 2u);  // no follow-up update either
}

TEST_F(SignOutHelperTest, ADeviceListPageAfterSignOutIsNotWalked) {
  std::vector<std::optional<Error>> outcomes;
  DeviceRegistration::registerDeviceOnServer([&](std::optional<Error> error) { outcomes.push_back(std::move(error)); });
  fake.runUntilIdle();
  ASSERT_EQ(http->heldCount(), 1u);      // the first page of the device list
  http->enqueue(makeHttpResponse(204));  // the deletion's answer
  logout();
  fake.runUntilIdle();
  ASSERT_EQ(resolutions, std::vector<nlohmann::json>{true});
  // The page lists a device with this device's own token, "tok-1", the match on which a
  // registration would go on to a further request.
  ASSERT_TRUE(
      http->releaseHeld(makeJsonResponse(200, R"({"data":[{"id":"d-9","deviceIdentifier":"tok-1"}],"next":null})")));
  fake.advance(70);
  EXPECT_FALSE(AppPreferences::installed().userDeviceId());
  EXPECT_EQ(http->requestCount(), 2u);  // no update or create of a device
  // The registration's caller still hears back exactly once, with an error, and is not left
  // waiting.
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(outcomes[0].has_value());
}

}  // namespace
}  // namespace klaxo::testing
