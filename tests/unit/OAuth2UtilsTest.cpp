/*
 * Sign-in state is driven from token creation through refresh to sign-out against a fake
 * environment with its own clock, keychain and HTTP client. A fetch adds the bearer token; when
 * the token is close to expiry, one token request goes first, and the waiting fetches follow it or
 * fail with it. The current authorization is shared static state, which the fixture resets after a
 * test. Callbacks arrive while the fake loop runs, so outcomes are read after runUntilIdle.
 */
#include <gtest/gtest.h>

#include "env/FakeEnv.h"
#include "pembra/Rest/OAuth/OAuth2Utils.h"
#include "platform/Application.h"
#include "platform/Keychain.h"
#include "platform/ObjectStore.h"
#include "platform/fake/ScriptedHttpClient.h"
#include "preferences/AppPreferences.h"
#include "records/AOI.h"

namespace klaxo {
namespace {

using platform::fake::makeHttpResponse;
using platform::fake::makeJsonResponse;

class OAuth2UtilsTest : public ::testing::Test {
 protected:
  OAuth2UtilsTest() {
    fake.env().httpClient = http;
    fake.env().application = application;
    AppPreferences::installed().setApiUrl(std::string("https://acme.example/api"));
  }
  // The destructor body runs before the members are destroyed, so the shared instance is reset
  // while the fake environment still exists.
  ~OAuth2UtilsTest() override { OAuth2Utils::resetSharedInstanceForTesting(); }

  // Counts from the fake clock, not the real one, so the distance to expiry is the same however
  // slowly a test runs. Negative seconds give a token that has already expired.
  std::int64_t millisecondsFromNow(double seconds) {
    return static_cast<std::int64_t>((fake.env().clock->secondsSince1970() + seconds) * 1000);
  }
  // Being signed in takes three steps: a user id, tokens saved to the keychain, and the result
  // made current, since authToKeychain alone does not do the last. A short secondsLeft makes the
  // next fetch refresh first.
  std::shared_ptr<Authorization> signIn(double secondsLeft, const std::string& access = "access-1") {
    AppPreferences::installed().setUserId(std::string("u1"));
    auto authorization =
        OAuth2Utils::authToKeychain(access, "refresh-1", millisecondsFromNow(secondsLeft), std::nullopt);
    OAuth2Utils::setAuthorization(authorization);
    return authorization;
  }
  // done tells a callback that has not run yet apart from one that delivered neither data nor
  // error.
  struct Outcome {
    bool done = false;
    std::optional<std::string> data;
    std::optional<Error> error;
  };
  // The callback holds its own reference to the outcome, so it can still write there if the caller
  // has let go. The returned object is normally unfilled until the fake loop has run.
  std::shared_ptr<Outcome> fetch(platform::HttpRequest request, RequestForm form = RequestForm::Mutable) {
    auto outcome = std::make_shared<Outcome>();
    OAuth2Utils::fetcherServiceForRequest(std::move(request), form)
        .beginFetch([outcome](std::optional<std::string> data, std::optional<Error> error) {
          outcome->done = true;
          outcome->data = std::move(data);
          outcome->error = std::move(error);
        });
    return outcome;
  }
  static platform::HttpRequest get(const std::string& url) {
    platform::HttpRequest request;
    request.url = url;
    return request;
  }
  // Names are compared with regard to case, and repeated headers come back as separate values.
  // That lets a test see both which spelling was sent and whether two headers were folded into
  // one.
  static std::vector<std::string> headerValues(const platform::HttpRequest& request, const std::string& name) {
    std::vector<std::string> values;
    for (const auto& [key, value] : request.headers) {
      if (key == name) values.push_back(value);
    }
    return values;
  }

  platform::fake::FakeEnv fake;
  // Answers come from a handler or, in order, from the queue. With neither, a request is held
  // until releaseHeld, which is how the tests act in the middle of a refresh.
  std::shared_ptr<platform::fake::ScriptedHttpClient> http = std::make_shared<platform::fake::ScriptedHttpClient>();
  std::shared_ptr<platform::BasicApplication> application = std::make_shared<platform::BasicApplication>();
};

// The result is the expiry in seconds minus the truncated current time, truncated again. In the
// second case 1,000,001.5 - 1,000,000 = 1.5 gives 1, while using 1,000,000.9 as it is would give
// 0. In the fourth, -1.5 gives -1, where rounding down would give -2.
TEST_F(OAuth2UtilsTest, TokenDictionaryArithmetic) {
  struct Case {
    std::int64_t expiresAt;
    double now;
    long long expiresIn;
  };
  const Case cases[] = {
      {1'000'001'500, 1'000'000.0, 1},     // 1.5 s ahead of a whole second truncates to 1
      {1'000'001'500, 1'000'000.9, 1},     // the current time is truncated first
      {1'003'600'000, 1'000'000.0, 3600},  // an hour
      {999'998'500, 1'000'000.0, -1},      // past: truncated towards zero
      {0, 1'000'000.0, -1'000'000},        // a missing expiry lies far in the past
  };
  for (const auto& c : cases) {
    auto tokens = OAuth2Utils::tokenDictionary("a", "r", c.expiresAt, std::nullopt, c.now);
    EXPECT_EQ(tokens["expires_in"].get<long long>(), c.expiresIn) << c.expiresAt;
    // A scope that was not given reads as null, not as an empty string.
    EXPECT_TRUE(tokens["scope"].is_null());
  }
  EXPECT_EQ(OAuth2Utils::tokenDictionary("a", "r", 0, std::string("openid"), 0)["scope"], "openid");
}

TEST_F(OAuth2UtilsTest, BuildingFromTokensSavesToTheKeychainWithoutMakingItCurrent) {
  auto authorization = OAuth2Utils::authToKeychain("access-1", "refresh-1", millisecondsFromNow(3600), std::nullopt);
  EXPECT_FALSE(OAuth2Utils::getAuthorization());
  // Loading builds a separate object from the stored item, so the checks below prove what was
  // saved rather than what is still in memory.
  auto restored = Authorization::loadFromKeychain(fake.env(), "Klaxo");
  ASSERT_TRUE(restored);
  auto token = restored->authState()->lastTokenResponse();
  EXPECT_EQ(token.accessToken, "access-1");
  EXPECT_EQ(token.refreshToken, "refresh-1");
  EXPECT_EQ(restored->authState()->configuration().tokenEndpoint, "https://acme.example/api/token");
  EXPECT_FALSE(restored->authState()->needsTokenRefresh());
}

// The flag's limit lies between 5 and 11 seconds and is not the one a fetch applies: a fetch
// already refreshes a token with 59 seconds left, as a later test shows.
TEST_F(OAuth2UtilsTest, ExpirySoonSetsTheNeedsRefreshFlag) {
  const std::pair<double, bool> cases[] = {{5, true}, {-30, true}, {11, false}, {3600, false}};
  for (const auto& [secondsLeft, needsRefresh] : cases) {
    auto authorization = OAuth2Utils::authToKeychain("a", "r", millisecondsFromNow(secondsLeft), std::nullopt);
    EXPECT_EQ(authorization->authState()->needsTokenRefresh(), needsRefresh) << secondsLeft;
  }
}

TEST_F(OAuth2UtilsTest, SettingTheAuthorization) {
  auto first = signIn(3600);
  EXPECT_TRUE(first->authState()->hasStateChangeDelegate());
  // Attaching the delegate to the new object and then detaching it from the old one would leave
  // this one without any, since both are the same.
  OAuth2Utils::setAuthorization(first);  // the same object: nothing changes
  EXPECT_EQ(OAuth2Utils::getAuthorization(), first);
  EXPECT_TRUE(first->authState()->hasStateChangeDelegate());
  auto second = OAuth2Utils::authToKeychain("b", "r", millisecondsFromNow(3600), std::nullopt);
  OAuth2Utils::setAuthorization(second);
  // The replaced state must lose its delegate, or its later changes would still be reported as
  // those of the current sign-in.
  EXPECT_FALSE(first->authState()->hasStateChangeDelegate());
  EXPECT_TRUE(second->authState()->hasStateChangeDelegate());
  OAuth2Utils::setAuthorization(nullptr);
  OAuth2Utils::setAuthorization(nullptr);  // none when there is none is harmless
  EXPECT_FALSE(OAuth2Utils::getAuthorization());
  EXPECT_FALSE(second->authState()->hasStateChangeDelegate());
}

// The four combinations are walked in turn: neither, user only, both, authorization only. Just the
// third counts as signed in.
TEST_F(OAuth2UtilsTest, IsAuthorizedNeedsTheUserAndAnAuthorization) {
  EXPECT_FALSE(OAuth2Utils::isAuthorized());
  AppPreferences::installed().setUserId(std::string("u1"));
  EXPECT_FALSE(OAuth2Utils::isAuthorized());
  OAuth2Utils::setAuthorization(OAuth2Utils::authToKeychain("a", "r", millisecondsFromNow(3600), std::nullopt));
  EXPECT_TRUE(OAuth2Utils::isAuthorized());
  AppPreferences::installed().setUserId(std::nullopt);
  EXPECT_FALSE(OAuth2Utils::isAuthorized());
}

// The read-only form gets the bearer token but no client header. On a mutable request the client's
// own value goes to the end of what is there, so "a" and "b" become "a,b,iOS/3.0.0".
TEST_F(OAuth2UtilsTest, ClientHeaderOnlyOnMutableRequestsAndExtendsAnExistingOne) {
  signIn(3600);
  http->setHandler([](const platform::HttpRequest&) { return makeHttpResponse(200, "{}"); });
  auto readOnly = fetch(get("https://acme.example/api/v1/session"), RequestForm::ReadOnly);
  auto plain = fetch(get("https://acme.example/api/v1/session"));
  auto withHeader = get("https://acme.example/api/v1/session");
  withHeader.addHeader("X-Tarvel-Client", "custom/1");
  auto extended = fetch(withHeader);
  // Names compare without regard to case; two earlier values fold into one list.
  auto withTwo = get("https://acme.example/api/v1/session");
  withTwo.addHeader("x-tarvel-client", "a");
  withTwo.addHeader("Accept", "application/json");
  withTwo.addHeader("X-TARVEL-CLIENT", "b");
  auto folded = fetch(withTwo);
  fake.runUntilIdle();
  ASSERT_EQ(http->requestCount(), 4u);
  auto requests = http->requests();
  for (const auto& request : requests)
    EXPECT_EQ(headerValues(request, "Authorization"), std::vector<std::string>{"Bearer access-1"});
  EXPECT_TRUE(headerValues(requests[0], "X-Tarvel-Client").empty());
  EXPECT_EQ(headerValues(requests[1], "X-Tarvel-Client"), std::vector<std::string>{"iOS/3.0.0"});
  EXPECT_EQ(headerValues(requests[2], "X-Tarvel-Client"), std::vector<std::string>{"custom/1,iOS/3.0.0"});
  EXPECT_EQ(headerValues(requests[3], "x-tarvel-client"), std::vector<std::string>{"a,b,iOS/3.0.0"});
  // The folded header keeps the spelling of the first one, and the second spelling must be gone,
  // or the server would see the value twice.
  EXPECT_TRUE(headerValues(requests[3], "X-TARVEL-CLIENT").empty());
  EXPECT_EQ(headerValues(requests[3], "Accept"), std::vector<std::string>{"application/json"});
  EXPECT_TRUE(extended->done && !extended->error);
  EXPECT_TRUE(folded->done && !folded->error);
}

TEST_F(OAuth2UtilsTest, WithoutAnAuthorizationRequestsGoOutUnsigned) {
  http->enqueue(makeHttpResponse(200, "ok"));
  auto outcome = fetch(get("https://acme.example/api/v1/session"));
  fake.runUntilIdle();
  EXPECT_EQ(outcome->data, "ok");
  // The header is left out entirely; a Bearer prefix with no token after it would fail here.
  EXPECT_TRUE(headerValues(http->requests()[0], "Authorization").empty());
}

// Both fetches find the same expiring token. The second has to join the refresh already under way
// instead of starting its own.
TEST_F(OAuth2UtilsTest, ExpiringTokenIsRefreshedOnceForConcurrentFetches) {
  signIn(59);  // inside the 60-second tolerance
  int contextUpdates = 0;
  OAuth2Utils::setAuthorizationContextUpdatedHandler([&] { ++contextUpdates; });
  auto first = fetch(get("https://acme.example/api/v1/session"));
  auto second = fetch(get("https://acme.example/api/v1/session"));
  fake.runUntilIdle();
  ASSERT_EQ(http->requestCount(), 1u);  // only the refresh, held
  auto refresh = http->requests()[0];
  EXPECT_EQ(refresh.method, "POST");
  EXPECT_EQ(refresh.url, "https://acme.example/api/token");
  EXPECT_EQ(refresh.body, "grant_type=refresh_token&refresh_token=refresh-1&client_id=fse_krizyl_u7");
  // The handler has to be set before the refresh is released, because the two waiting fetches are
  // sent right after it and would otherwise be held too.
  http->setHandler([](const platform::HttpRequest&) { return makeHttpResponse(200, "{}"); });
  http->releaseHeld(makeJsonResponse(200, R"({"access_token":"access-2","expires_in":3600,"token_type":"Bearer"})"));
  fake.runUntilIdle();
  ASSERT_EQ(http->requestCount(), 3u);
  // Index 0 is the refresh itself; 1 and 2 are the fetches, which must carry the new token
  // although they were started with the old one.
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(headerValues(http->requests()[i], "Authorization"), std::vector<std::string>{"Bearer access-2"});
  }
  EXPECT_TRUE(first->done && !first->error);
  EXPECT_TRUE(second->done && !second->error);
  EXPECT_EQ(contextUpdates, 1);
  // Persisted: the keychain holds the refreshed token and the old refresh token.
  auto stored = Authorization::loadFromKeychain(fake.env(), "Klaxo");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->authState()->lastTokenResponse().accessToken, "access-2");
  EXPECT_EQ(stored->authState()->refreshToken(), "refresh-1");
  // The answer brought no refresh token, so the last response has none while the state still
  // remembers refresh-1. Code that needs the refresh token has to ask the state, not the response.
  EXPECT_FALSE(stored->authState()->lastTokenResponse().refreshToken);
}

// New tokens or a sign-out while a refresh is in flight: the callers waiting
// for it still get their one answer, and the replaced state neither writes
// the keychain nor tells the script about itself.
TEST_F(OAuth2UtilsTest, ARefreshOutlivesTheStateReplacedMeanwhile) {
  // The first round replaces the sign-in with new tokens, the second removes it; in both, the
  // answer to the old refresh arrives afterwards.
  for (const bool signedOut : {false, true}) {
    signIn(10);
    int contextUpdates = 0;
    OAuth2Utils::setAuthorizationContextUpdatedHandler([&] { ++contextUpdates; });
    auto outcome = fetch(get("https://acme.example/api/v1/session"));
    fake.runUntilIdle();
    ASSERT_EQ(http->requestCount(), 1u) << "the refresh, held";
    if (signedOut) {
      OAuth2Utils::setAuthorization(nullptr);
      // Removed by hand, so that a late write by the old state would show up as an item that has
      // come back.
      fake.env().keychain->remove("Klaxo");
    } else {
      signIn(3600, "access-new");
    }
    http->setHandler([](const platform::HttpRequest&) { return makeHttpResponse(200, "{}"); });
    http->releaseHeld(makeJsonResponse(200, R"({"access_token":"access-old-2","expires_in":3600})"));
    fake.runUntilIdle();
    EXPECT_TRUE(outcome->done) << signedOut;
    // Zero also shows that making other tokens current does not call the handler; it reports
    // refreshed tokens.
    EXPECT_EQ(contextUpdates, 0) << signedOut;
    auto stored = Authorization::loadFromKeychain(fake.env(), "Klaxo");
    if (signedOut) {
      EXPECT_FALSE(stored);
    } else {
      ASSERT_TRUE(stored);
      EXPECT_EQ(stored->authState()->lastTokenResponse().accessToken, "access-new");
    }
    // With the handler left in place, the next round's refresh would be answered at once instead
    // of being held, and old requests would spoil its count.
    http->setHandler({});
    http->clearRequests();
  }
}

// Only the refused grant ends the sign-in. A server error, a success status without usable tokens
// and a failed connection each fail the fetch but keep the authorization, so a later fetch can try
// again.
TEST_F(OAuth2UtilsTest, RefreshFailuresAreToldApart) {
  struct Case {
    platform::HttpResult answer;
    std::string domain;
    bool stillAuthorized;
  };
  const Case cases[] = {
      {makeJsonResponse(400, R"({"error":"invalid_grant"})"), ErrorDomain::OAuthToken, false},
      {makeHttpResponse(503, "<html>down</html>"), ErrorDomain::OAuthGeneral, true},
      {makeHttpResponse(200, "not json"), ErrorDomain::OAuthGeneral, true},
      {platform::TransportError{platform::TransportError::Kind::CannotConnect, "refused"}, ErrorDomain::Network, true},
  };
  for (const auto& c : cases) {
    // Signing in again each round is needed because a refused grant has cleared the authorization,
    // and it puts the token back close to expiry.
    signIn(10);
    http->enqueue(c.answer);
    auto outcome = fetch(get("https://acme.example/api/v1/session"));
    fake.runUntilIdle();
    ASSERT_TRUE(outcome->done);
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->domain, c.domain);
    EXPECT_EQ(OAuth2Utils::isAuthorized(), c.stillAuthorized) << c.domain;
    EXPECT_EQ(http->requestCount(), 1u) << "the request itself is not sent";
    http->clearRequests();
  }
}

// What token endpoints answer in practice: OAuth error documents, error
// documents under statuses that are no refusal, empty bodies and HTML pages.
TEST_F(OAuth2UtilsTest, AnOutageOfTheTokenEndpointKeepsTheSignIn) {
  struct Case {
    int status;
    std::string body;
    bool refused;
  };
  const Case cases[] = {
      {400, R"({"error":"invalid_grant"})", true},
      {400, R"({"error":"invalid_grant","error_description":7})", true},
      {401, R"({"error":"invalid_grant"})", true},
      {401, R"({"error":"invalid_client","error_description":"Unknown client"})", false},
      {400, R"({"error":"temporarily_unavailable"})", false},
      {400, R"({"error":"invalid_scope"})", false},
      {500, R"({"error":"server_error"})", false},
      {503, R"({"error":"temporarily_unavailable","error_description":"Down for maintenance"})", false},
      {429, R"({"error":"slow_down"})", false},
      {502, "<html><body>Bad gateway</body></html>", false},
      {504, "", false},
      {403, R"({"error":"invalid_grant"})", false},
      {404, R"({"error":"not_found"})", false},
      {400, "", false},
      {400, "<html>Bad request</html>", false},
      {401, "", false},
      {400, R"({"error":400})", false},
      {400, R"(["error"])", false},
  };
  for (const auto& c : cases) {
    signIn(10);
    http->enqueue(makeHttpResponse(c.status, c.body));
    auto outcome = fetch(get("https://acme.example/api/v1/session"));
    fake.runUntilIdle();
    const std::string label = std::to_string(c.status) + " " + c.body;
    ASSERT_TRUE(outcome->done && outcome->error) << label;
    EXPECT_EQ(outcome->error->domain, c.refused ? ErrorDomain::OAuthToken : ErrorDomain::OAuthGeneral) << label;
    // The error carries the endpoint's status and its body unchanged, even when the body is empty
    // or HTML.
    EXPECT_EQ(outcome->error->code, c.status) << label;
    EXPECT_EQ(outcome->error->data(), c.body) << label;
    EXPECT_EQ(OAuth2Utils::isAuthorized(), !c.refused) << label;
    EXPECT_EQ(http->requestCount(), 1u) << "the request itself is not sent";
    http->clearRequests();
  }
}

TEST_F(OAuth2UtilsTest, AnySuccessStatusWithTokensCompletesTheRefresh) {
  for (int status : {200, 201, 203}) {
    signIn(10);
    http->enqueue(makeJsonResponse(status, R"({"access_token":"access-2","expires_in":3600,"token_type":"Bearer"})"));
    // The queue is used in order: the first answer goes to the refresh, this one to the request
    // that waited for it.
    http->enqueue(makeHttpResponse(200, "{}"));
    auto outcome = fetch(get("https://acme.example/api/v1/session"));
    fake.runUntilIdle();
    ASSERT_TRUE(outcome->done);
    EXPECT_FALSE(outcome->error) << status;
    ASSERT_EQ(http->requestCount(), 2u) << status;
    EXPECT_EQ(headerValues(http->requests()[1], "Authorization"), std::vector<std::string>{"Bearer access-2"});
    EXPECT_TRUE(OAuth2Utils::isAuthorized());
    http->clearRequests();
  }
}

// The fake clock does not move far during the test, so a wrapped expiry would show at once as a
// second refresh.
TEST_F(OAuth2UtilsTest, AnExpiryBeyondWhatTheClockHoldsIsBounded) {
  // "expires_in" of 1e300 seconds, and archived dates as far off, must not
  // wrap around into the past: the token counts as fresh for a century.
  signIn(10);
  http->enqueue(makeJsonResponse(200, R"({"access_token":"access-2","expires_in":1e300})"));
  http->enqueue(makeHttpResponse(200, "{}"));
  auto first = fetch(get("https://acme.example/api/v1/session"));
  fake.runUntilIdle();
  ASSERT_TRUE(first->done && !first->error);
  auto expiry = OAuth2Utils::getAuthorization()->authState()->lastTokenResponse().accessTokenExpirationDate;
  ASSERT_TRUE(expiry);
  EXPECT_GT(*expiry, fake.env().clock->now() + std::chrono::hours(24 * 365 * 99));
  // Clearing the record first makes the count below cover the second fetch alone; one request
  // means it went out directly.
  http->clearRequests();
  http->enqueue(makeHttpResponse(200, "{}"));
  auto second = fetch(get("https://acme.example/api/v1/session"));
  fake.runUntilIdle();
  EXPECT_EQ(http->requestCount(), 1u) << "no second refresh";

  auto archived = TokenResponse::fromArchive({{"accessToken", "a"}, {"expiresAt", -1e300}});
  ASSERT_TRUE(archived && archived->accessTokenExpirationDate);
  // The bound works in the other direction too: a date far in the past stays before the epoch
  // instead of wrapping into the future.
  EXPECT_LT(*archived->accessTokenExpirationDate, platform::WallTime{});
}

// The token is fresh, so the 404 comes from the request itself. The body is handed over inside the
// error, where a caller can read the server's explanation.
TEST_F(OAuth2UtilsTest, NonSuccessStatusIsAnHttpStatusErrorCarryingTheBody) {
  signIn(3600);
  http->enqueue(makeJsonResponse(404, R"({"error":"No such device"})"));
  auto outcome = fetch(get("https://acme.example/api/v1/users/u1/devices/x"));
  fake.runUntilIdle();
  ASSERT_TRUE(outcome->error);
  EXPECT_EQ(outcome->error->domain, ErrorDomain::HttpStatus);
  EXPECT_EQ(outcome->error->code, 404);
  EXPECT_EQ(outcome->error->data(), R"({"error":"No such device"})");
}

// The checks follow without running the fake loop, so the clearing has to be finished when signOut
// returns.
TEST_F(OAuth2UtilsTest, SignOutClearsTheLocalState) {
  signIn(3600);
  application->setApplicationIconBadgeNumber(4);
  AppPreferences::installed().setDeviceToken(std::string("push-token"));
  OAuth2Utils::signOut();
  EXPECT_FALSE(OAuth2Utils::getAuthorization());
  EXPECT_FALSE(fake.env().keychain->read("Klaxo"));
  EXPECT_EQ(application->applicationIconBadgeNumber(), 0);
  EXPECT_FALSE(AppPreferences::installed().userId());
  // The device token outlives the sign-out, so the preferences can't simply be wiped as a whole.
  EXPECT_EQ(AppPreferences::installed().deviceToken(), "push-token");
}

// The store calls return an error when they fail, so a false result means success.
TEST_F(OAuth2UtilsTest, SignOutEmptiesTheObjectStoreButKeepsIt) {
  auto& store = *fake.env().objectStore;
  ASSERT_FALSE(store.addSQLiteStore(fake.env().fileSystem->documentsDirectory() / "KlaxoMobile.sqlite"));
  AOI area(store.mainContext().insert(AOI::kEntityName));
  area.setId(std::string("aoi-1"));
  ASSERT_FALSE(store.mainContext().save());
  signIn(3600);
  OAuth2Utils::signOut();
  EXPECT_TRUE(store.mainContext().fetch(AOI::fetchRequest()).empty());
  // The same store takes new areas after the purge.
  AOI next(store.mainContext().insert(AOI::kEntityName));
  next.setId(std::string("aoi-2"));
  EXPECT_FALSE(store.mainContext().save());
  EXPECT_EQ(store.mainContext().fetch(AOI::fetchRequest()).size(), 1u);
}

// The version must be the number 1, so 2, "1" and [1] are refused, as are a wrong type inside the
// state and broken JSON. The 100,000 nested arrays would exhaust the stack of code that recurses
// once per level. In each case the load has to return nothing instead of throwing.
TEST_F(OAuth2UtilsTest, CorruptKeychainItemReadsAsNoAuthorization) {
  const std::string deep = R"({"version":1,"authState":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  for (const std::string& corrupt :
       {std::string(), std::string("{"), std::string("[]"), std::string(R"({"version":1,"authState":{"clientId":5}})"),
        std::string(R"({"version":2})"), std::string(R"({"version":"1"})"), std::string(R"({"version":[1]})"),
        std::string(R"({"version":1,"authState":[]})"), deep}) {
    fake.env().keychain->write("Klaxo", corrupt);
    // The label is cut to 60 characters because the nested input is over 200,000 long.
    EXPECT_FALSE(Authorization::loadFromKeychain(fake.env(), "Klaxo")) << corrupt.substr(0, 60);
  }
}

}  // namespace
}  // namespace klaxo
