/*
 * Checks both ends of the sign-in token exchange: how an HTTP result is read, and what the request
 * for it carries. readTokenAnswer returns either tokens or an Error in one variant, so each test
 * first asserts which of the two it holds. The current time is passed in, which makes the expiry
 * exact.
 */
#include <gtest/gtest.h>

#include "QueryFields.h"
#include "pembra/SignIn/TokenExchange.h"
#include "platform/fake/ScriptedHttpClient.h"

namespace klaxo::signin {
namespace {

using platform::fake::makeHttpResponse;
using platform::fake::makeJsonResponse;

TEST(TokenAnswerReadingTest, OnlyAJsonAnswerWithAnAccessTokenGivesTokens) {
  const auto now = platform::WallTime(std::chrono::seconds(1'800'000'000));
  auto good = readTokenAnswer(makeJsonResponse(200, R"({"access_token":"at","refresh_token":"rt","token_type":"Bearer",
      "expires_in":3600,"id_token":"idt","scope":"openid"})"),
                              now);
  ASSERT_TRUE(std::holds_alternative<SignInTokens>(good));
  const auto& tokens = std::get<SignInTokens>(good);
  EXPECT_EQ(tokens.token.accessToken, "at");
  EXPECT_EQ(tokens.idToken, "idt");
  // The server sends a lifetime of 3600 seconds, and the expiry is counted from the time handed
  // in.
  EXPECT_EQ(tokens.token.accessTokenExpirationDate, now + std::chrono::seconds(3600));

  struct Case {
    const char* name;
    platform::HttpResult answer;
    long long code;
    // Set only for a row where the server's own error code must be passed on.
    std::optional<std::string> oauthError = std::nullopt;
  };
  // Three outcomes are told apart. A JSON error from the server is a refusal, a failed transport
  // is a network error, and anything else without a usable access token is a bad answer. The 502
  // page therefore counts as a bad answer although its status also signals failure.
  const std::vector<Case> cases = {
      {"not JSON", makeHttpResponse(200, "<html>ok</html>"), ErrorCode::SignInErrorTokenAnswer},
      {"empty", makeHttpResponse(200, ""), ErrorCode::SignInErrorTokenAnswer},
      {"no access token", makeJsonResponse(200, R"({"token_type":"Bearer"})"), ErrorCode::SignInErrorTokenAnswer},
      {"access token not a text", makeJsonResponse(200, R"({"access_token":5})"), ErrorCode::SignInErrorTokenAnswer},
      {"a JSON list", makeJsonResponse(200, "[1]"), ErrorCode::SignInErrorTokenAnswer},
      {"too deep", makeJsonResponse(200, std::string(20, '[') + std::string(20, ']')),
       ErrorCode::SignInErrorTokenAnswer},
      {"a refused code", makeJsonResponse(400, R"({"error":"invalid_grant","error_description":"used"})"),
       ErrorCode::SignInErrorTokenRefused, "invalid_grant"},
      {"a proxy page", makeHttpResponse(502, "<html>bad gateway</html>"), ErrorCode::SignInErrorTokenAnswer},
      {"no connection",
       platform::TransportError{.kind = platform::TransportError::Kind::CannotConnect, .message = "refused"},
       ErrorCode::SignInErrorNetwork},
  };
  for (const auto& c : cases) {
    auto read = readTokenAnswer(c.answer, now);
    ASSERT_TRUE(std::holds_alternative<Error>(read)) << c.name;
    EXPECT_EQ(std::get<Error>(read).code, c.code) << c.name;
    // The server's code travels in userInfo under "error", and an absent entry reads as an empty
    // text, which fails the comparison.
    if (c.oauthError) {
      EXPECT_EQ(std::get<Error>(read).userInfo.value("error", ""), *c.oauthError) << c.name;
    }
  }
}

TEST(TokenAnswerReadingTest, TheCodeExchangeSendsTheVerifierAndTheSameRedirect) {
  auto request = codeExchangeRequest("http://127.0.0.1:9/token", "client", "c/1", "verifier", "com.x.y:/cb");
  EXPECT_EQ(request.method, "POST");
  // Position 0 makes this a prefix test, so a charset after the type is allowed, while a missing
  // header fails.
  EXPECT_EQ(request.header("Content-Type").value_or("").find("application/x-www-form-urlencoded"), 0u);
  // Comparing the parsed fields leaves their order open but fails on a missing or extra one. OAuth
  // requires the redirect to equal the one used to obtain the code, and the verifier proves that
  // the same client started the sign-in.
  EXPECT_EQ(queryOf("?" + request.body), (std::map<std::string, std::string>{{"grant_type", "authorization_code"},
                                                                             {"code", "c/1"},
                                                                             {"redirect_uri", "com.x.y:/cb"},
                                                                             {"client_id", "client"},
                                                                             {"code_verifier", "verifier"}}));
}

}  // namespace
}  // namespace klaxo::signin
