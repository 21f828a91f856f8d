/*
 * Covers how the bridge takes over, hands out, renews and ends a session. Tokens come in through
 * updateAuthorizationContext and are kept in the keychain, while the user id and other settings
 * sit in AppPreferences. getAuthorizationContext renews a token that is close to its expiry: it
 * asks the token endpoint first and, if that succeeds, makes a second request for the session. How
 * these requests end decides whether the script gets a context, a null after a sign-out, or a
 * rejection that leaves the sign-in as it was.
 */
#include "KLXFixture.h"
#include "platform/Keychain.h"
#include "platform/memory/MemoryKeychain.h"
#include "platform/script/ScriptBridge.h"

namespace klaxo::testing {
namespace {

using platform::fake::makeHttpResponse;
using platform::fake::makeJsonResponse;

// The session methods of the bridge module, called as the script calls them.
class KLXSessionTest : public KLXTest {
 protected:
  // An expiry is given in milliseconds since 1970 while the clock counts seconds, hence the factor
  // 1000.
  std::int64_t millisecondsFromNow(double seconds) {
    return static_cast<std::int64_t>((fake.env().clock->secondsSince1970() + seconds) * 1000);
  }
  // Stores a session directly, without going through the bridge. A token with 30 seconds left
  // already counts as due for renewal, and the tests below rely on that to make
  // getAuthorizationContext contact the token endpoint.
  void signInExpiringIn(double seconds) {
    AppPreferences::installed().setUserId(std::string("u1"));
    OAuth2Utils::setAuthorization(
        OAuth2Utils::authToKeychain("access-1", "refresh-1", millisecondsFromNow(seconds), std::nullopt));
  }
};

TEST_F(KLXSessionTest, ContextUpdatedWithNullFollowsTheStepsForNoSession) {
  // Null and an empty object must have the same effect. Each round first signs in and moves the
  // settings away from their defaults, as a setting that already held its default would pass
  // without having been reset.
  for (const nlohmann::json& context : {nlohmann::json(nullptr), nlohmann::json::object()}) {
    signIn();
    AppPreferences::installed().setApiUrl(std::string("https://other.example/api"));
    AppPreferences::installed().setDevelopmentModeEnabled(true);
    AppPreferences::installed().setTrackingEventIds(std::vector<std::string>{"ev-1"});
    activate({area("A1", 44.9, -93.1, 250)});

    auto reply = call("contextUpdated", {context});
    EXPECT_EQ(reply["type"], "resolve") << context << reply;
    EXPECT_EQ(reply["value"], true);
    EXPECT_FALSE(AppPreferences::installed().userId()) << context;
    EXPECT_TRUE(AppPreferences::installed().trackingEventIds().empty());
    EXPECT_EQ(AppPreferences::installed().apiUrl(), fake.env().settings.defaultApiUrl());
    EXPECT_FALSE(AppPreferences::installed().isDevelopmentModeEnabled());
    EXPECT_FALSE(engine().isPresenceActive()) << context;
  }
  // A context that is neither an object nor null is still refused.
  auto refused = call("contextUpdated", {5});
  EXPECT_EQ(refused["code"], "CONTEXT_UPDATE_FAILED");
}

TEST_F(KLXSessionTest, DebugModeIsReadAsThePreferencesReadAFlag) {
  // The braces are, from the inside out, the key with its value, the context object and the list
  // of arguments.
  auto reply = call("contextUpdated", {{{"debugMode", "TRUE"}}});
  EXPECT_EQ(reply["type"], "resolve") << reply;
  EXPECT_TRUE(AppPreferences::installed().isDevelopmentModeEnabled());
  // An array or an object is no flag at all: the call is refused.
  auto refused = call("contextUpdated", {{{"debugMode", nlohmann::json::array()}}});
  EXPECT_EQ(refused["code"], "CONTEXT_UPDATE_FAILED") << refused;
}

TEST_F(KLXSessionTest, ExpiresAtIsReadAsA64BitWholeNumberOrRefused) {
  const std::int64_t inAnHour = millisecondsFromNow(3600);  // the fake clock stands on a whole second
  struct Case {
    std::optional<nlohmann::json> expiresAt;  // none: the key is absent
    std::optional<std::int64_t> stored;       // none: refused
  };
  // A missing key and null are both stored as 0. Fractions are cut off, so inAnHour + 0.9 gives
  // inAnHour, and a text may use an exponent. Values outside the signed 64-bit range are refused
  // rather than clamped: it ends at 9223372036854775807, so the text ending in 808 is one too
  // large, and 9.3e18 lies beyond it as well. Texts must be numbers from the first character,
  // which rules out " 5", and a boolean does not pass as 1.
  const Case cases[] = {
      {std::nullopt, 0},
      {nullptr, 0},
      {inAnHour, inAnHour},
      {std::to_string(inAnHour), inAnHour},
      {static_cast<double>(inAnHour) + 0.9, inAnHour},
      {std::to_string(inAnHour) + ".9", inAnHour},
      {"1.7672292e12", 1767229200000},
      {static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1, std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {9.3e18, std::nullopt},
      {-9.3e18, std::nullopt},
      {"1e300", std::nullopt},
      {"soon", std::nullopt},
      {"", std::nullopt},
      {" 5", std::nullopt},
      {true, std::nullopt},
      {nlohmann::json::array({1}), std::nullopt},
  };
  for (const auto& c : cases) {
    // Drops the session of the round before; otherwise a refused round would find that one and
    // fail its check that none exists.
    OAuth2Utils::setAuthorization(nullptr);
    nlohmann::json context = {{"accessToken", "access-1"}, {"refreshToken", "refresh-1"}};
    if (c.expiresAt) context["expiresAt"] = *c.expiresAt;
    const std::string label = c.expiresAt ? c.expiresAt->dump() : "absent";
    auto reply = call("updateAuthorizationContext", {context});
    if (!c.stored) {
      EXPECT_EQ(reply["type"], "reject") << label;
      EXPECT_EQ(reply["code"], "CONTEXT_UPDATE_FAILED") << label;
      // The reason has to name expiresAt, which shows that this field caused the refusal and not
      // one of the tokens.
      EXPECT_NE(reply["error"]["userInfo"]["ExceptionReason"].get<std::string>().find("expiresAt"), std::string::npos)
          << label;
      EXPECT_FALSE(OAuth2Utils::getAuthorization()) << label;
      continue;
    }
    EXPECT_EQ(reply["type"], "resolve") << label << reply;
    // Reads the value back through the module, so the check covers both storing it and handing it
    // out.
    auto handedBack = KLX::resolveAuthorizationContext();
    ASSERT_TRUE(handedBack) << label;
    EXPECT_EQ((*handedBack)["expiresAt"].get<std::int64_t>(), *c.stored) << label;
  }
  // The largest 64-bit value is taken; its expiry lies beyond any clock, so
  // the token counts as fresh.
  auto reply = call("updateAuthorizationContext", {{{"accessToken", "access-1"},
                                                    {"refreshToken", "refresh-1"},
                                                    {"expiresAt", std::numeric_limits<std::int64_t>::max()}}});
  EXPECT_EQ(reply["type"], "resolve");
  ASSERT_TRUE(OAuth2Utils::getAuthorization());
  EXPECT_FALSE(OAuth2Utils::getAuthorization()->authState()->needsTokenRefresh());
}

// Tokens the keychain could not store are refused: after a restart they
// would be gone. The authorization in use stays.
TEST_F(KLXSessionTest, TokensThatCannotBeStoredAreRefused) {
  // This session is stored while the keychain still works, so that there is one the failing call
  // could damage.
  signInExpiringIn(3600);
  // The cast relies on the test environment holding a MemoryKeychain, as static_cast checks
  // nothing at run time.
  auto& keychain = static_cast<platform::MemoryKeychain&>(*fake.env().keychain);
  keychain.setWritesFail(true);
  auto reply =
      call("updateAuthorizationContext",
           {{{"accessToken", "access-2"}, {"refreshToken", "refresh-2"}, {"expiresAt", millisecondsFromNow(60)}}});
  EXPECT_EQ(reply["type"], "reject") << reply;
  EXPECT_EQ(reply["code"], "CONTEXT_UPDATE_FAILED");
  ASSERT_TRUE(OAuth2Utils::getAuthorization());
  EXPECT_EQ(OAuth2Utils::getAuthorization()->authState()->lastTokenResponse().accessToken, "access-1");
  keychain.setWritesFail(false);
  // The same pair of tokens is accepted once writing works again, so the refusal above came from
  // the keychain and not from the tokens.
  EXPECT_EQ(call("updateAuthorizationContext", {{{"accessToken", "access-2"}, {"refreshToken", "refresh-2"}}})["type"],
            "resolve");
  EXPECT_EQ(OAuth2Utils::getAuthorization()->authState()->lastTokenResponse().accessToken, "access-2");
}

// The token endpoint's answer decides: only a refusal (400/401 with an OAuth
// error document) signs out; an outage leaves the sign-in and the keychain
// item as they were.
TEST_F(KLXSessionTest, AnOutageOfTheTokenEndpointKeepsTheSignIn) {
  struct Case {
    platform::HttpResponse answer;
    bool signsOut;
  };
  // The status and the error have to fit together. The error must also be a plain text: a list
  // that contains invalid_grant does not sign out. A body that is empty or HTML instead of JSON
  // counts as an outage.
  const Case cases[] = {
      {makeJsonResponse(400, R"({"error":"invalid_grant"})"), true},
      {makeJsonResponse(401, R"({"error":"invalid_grant","error_description":"revoked"})"), true},
      // Only a grant that is no good ends the sign-in; the other OAuth errors
      // say the server or the client is wrong for now.
      {makeJsonResponse(400, R"({"error":"temporarily_unavailable"})"), false},
      {makeJsonResponse(400, R"({"error":"invalid_request"})"), false},
      {makeJsonResponse(401, R"({"error":"invalid_client"})"), false},
      {makeJsonResponse(400, R"({"error":"unauthorized_client"})"), false},
      {makeJsonResponse(400, R"({"error":"unsupported_grant_type"})"), false},
      {makeJsonResponse(400, R"({"error":"invalid_scope"})"), false},
      {makeJsonResponse(400, R"({"error":"server_error"})"), false},
      {makeJsonResponse(400, R"({"error":["invalid_grant"]})"), false},
      {makeJsonResponse(503, R"({"error":"temporarily_unavailable"})"), false},
      {makeJsonResponse(500, R"({"error":"server_error","error_description":"db down"})"), false},
      {makeJsonResponse(429, R"({"error":"slow_down"})"), false},
      {makeHttpResponse(502, "<html>Bad gateway</html>"), false},
      {makeHttpResponse(503, ""), false},
  };
  for (const auto& c : cases) {
    const std::string label = std::to_string(c.answer.status) + " " + c.answer.body;
    signInExpiringIn(30);
    // Keeps the raw item for comparison: after an outage the keychain must hold exactly this
    // content, not just some session.
    auto stored = fake.env().keychain->read("Klaxo");
    ASSERT_TRUE(stored);
    http->enqueue(c.answer);
    auto reply = call("getAuthorizationContext", nlohmann::json::array());
    // For the script a sign-out is no failure, so the call resolves with null. An outage rejects,
    // which lets the script tell a session that is gone from one that cannot be renewed for now.
    if (c.signsOut) {
      EXPECT_EQ(reply["type"], "resolve") << label;
      EXPECT_TRUE(reply["value"].is_null()) << label;
      EXPECT_FALSE(fake.env().keychain->read("Klaxo")) << label;
      EXPECT_FALSE(AppPreferences::installed().userId()) << label;
    } else {
      EXPECT_EQ(reply["type"], "reject") << label;
      EXPECT_EQ(fake.env().keychain->read("Klaxo"), stored) << label;
      EXPECT_EQ(AppPreferences::installed().userId(), "u1") << label;
      EXPECT_TRUE(OAuth2Utils::isAuthorized()) << label;
    }
    http->clearRequests();
  }
}

TEST_F(KLXSessionTest, ATransientRefreshFailureRejectsWithTheFetchErrorAndItsBody) {
  struct Case {
    std::vector<platform::HttpResponse> answers;  // the token endpoint's, then the session's
    std::string domain;
    int code;
    std::string data;
  };
  const std::string outage = R"({"error":"temporarily_unavailable"})";
  const std::string sessionError = R"({"error":"Session store unavailable"})";
  // The rows fail at different stages. In the first the token endpoint itself answers 503. In the
  // second it hands out access-2, but the session request after it gets a 500, so the error
  // carries the HttpStatus domain instead of OAuthGeneral. Either way the data entry holds the
  // body of the answer that failed.
  const Case cases[] = {
      {{makeJsonResponse(503, outage)}, ErrorDomain::OAuthGeneral, 503, outage},
      {{makeJsonResponse(200, R"({"access_token":"access-2","expires_in":3600})"), makeJsonResponse(500, sessionError)},
       ErrorDomain::HttpStatus,
       500,
       sessionError},
  };
  for (const auto& c : cases) {
    signInExpiringIn(30);
    for (const auto& answer : c.answers) http->enqueue(answer);
    auto reply = call("getAuthorizationContext", nlohmann::json::array());
    EXPECT_EQ(reply["type"], "reject");
    EXPECT_EQ(reply["code"], "GET_AUTHENTICATION_CONTEXT_FAILED");
    EXPECT_EQ(reply["message"], "Get authentication context failed. Token refresh failed!");
    EXPECT_EQ(reply["error"]["domain"], c.domain);
    EXPECT_EQ(reply["error"]["code"], c.code);
    EXPECT_EQ(reply["error"]["userInfo"]["data"], c.data) << reply;
    EXPECT_TRUE(reply["error"]["userInfo"]["description"].is_string());
    http->clearRequests();
  }
}

// Callers that queue behind a refresh take its outcome: during an outage N
// calls in flight cost one refresh, not N one after another.
TEST_F(KLXSessionTest, CallersWaitingForARefreshTakeItsOutcome) {
  struct Case {
    std::string label;
    platform::HttpResponse tokenAnswer;
    std::string replyType;
    std::size_t requests;  // the token endpoint's and the session's
  };
  // A failure at the token endpoint ends the attempt after one request, while success adds the
  // session request and makes two. The refused grant still resolves, because a sign-out is
  // reported as null and not as an error.
  const Case cases[] = {
      {"outage", makeJsonResponse(503, R"({"error":"temporarily_unavailable"})"), "reject", 1},
      {"empty 502", makeHttpResponse(502, ""), "reject", 1},
      {"refused grant", makeJsonResponse(400, R"({"error":"invalid_grant"})"), "resolve", 1},
      {"success", makeJsonResponse(200, R"({"access_token":"access-2","expires_in":3600})"), "resolve", 2},
  };
  constexpr int kCallers = 5;
  for (const auto& c : cases) {
    signInExpiringIn(30);
    http->clearRequests();
    // Answers by address instead of from a queue, so a surplus refresh would be answered too and
    // show up in the request count.
    http->setHandler([&](const platform::HttpRequest& request) -> std::optional<platform::HttpResult> {
      if (request.url.find("/token") != std::string::npos) return c.tokenAnswer;
      return makeJsonResponse(200, "{}");
    });
    replies.clear();
    // Hands over all five calls before the queues run, so that they are in flight together. call
    // would not do here: it clears the replies and runs the queues for each message, and it uses
    // the id 1 every time.
    for (int id = 1; id <= kCallers; ++id) {
      bridge->handleMessage({{"type", "call"},
                             {"id", id},
                             {"module", "KLX"},
                             {"method", "getAuthorizationContext"},
                             {"args", nlohmann::json::array()}});
    }
    fake.runUntilIdle();
    // With five callers and one refresh each, an outage would show five requests here instead of
    // one.
    EXPECT_EQ(http->requestCount(), c.requests) << c.label;
    ASSERT_EQ(replies.size(), std::size_t{kCallers}) << c.label;
    for (const auto& reply : replies) EXPECT_EQ(reply["type"], c.replyType) << c.label << " " << reply;
    // A later caller tries again.
    if (c.replyType == "reject") {
      call("getAuthorizationContext", nlohmann::json::array());
      EXPECT_EQ(http->requestCount(), c.requests + 1) << c.label;
    }
    // The lambda refers to locals of this test, so it is taken out before they go out of scope.
    http->setHandler(nullptr);
  }
}

}  // namespace
}  // namespace klaxo::testing
