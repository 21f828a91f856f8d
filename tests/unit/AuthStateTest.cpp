/*
 * Drives an AuthState through token refreshes answered by a scripted HTTP client and checks the
 * resulting error and the tokens kept. Because the access token has already expired, asking for
 * fresh tokens forces a request, which takes the next queued answer. The error's domain separates
 * a refusal by the server (OAuthToken) from an answer that cannot be read (OAuthGeneral).
 */
#include <gtest/gtest.h>

#include <chrono>

#include "env/FakeEnv.h"
#include "pembra/Rest/OAuth/AuthState.h"
#include "platform/fake/ScriptedHttpClient.h"

namespace klaxo {
namespace {

using std::chrono::hours;

// An auth state whose access token ran out an hour ago, refreshed against
// scripted answers.
class AuthStateTest : public ::testing::Test {
 protected:
  AuthStateTest() {
    fake.env().httpClient = http;
    TokenResponse expired;
    expired.accessToken = "access-1";
    expired.refreshToken = "refresh-1";
    expired.accessTokenExpirationDate = fake.env().clock->now() - hours(1);
    state = std::make_shared<AuthState>(
        fake.env(), ServiceConfiguration{"https://acme.example/token", "https://acme.example/token"}, "client",
        "app:/redirect", std::nullopt, nlohmann::json::object(), expired);
  }
  // The error the refresh ended with, if any.
  std::optional<Error> refreshAgainst(int status, const std::string& body) {
    // The answer has to be queued before the action starts, and the callback runs only while the
    // scheduler is drained, so failure is read after that.
    http->enqueue(platform::fake::makeJsonResponse(status, body));
    std::optional<Error> failure;
    state->performActionWithFreshTokens(
        [&](const std::optional<std::string>&, const std::optional<Error>& error) { failure = error; });
    fake.runUntilIdle();
    return failure;
  }

  platform::fake::FakeEnv fake;
  std::shared_ptr<platform::fake::ScriptedHttpClient> http = std::make_shared<platform::fake::ScriptedHttpClient>();
  std::shared_ptr<AuthState> state;
};

TEST_F(AuthStateTest, ARefusalWithADescriptionThatIsNotTextIsStillARefusal) {
  for (const char* body : {R"({"error":"invalid_grant","error_description":5})",
                           R"({"error":"invalid_grant","error_description":{"text":"expired"}})"}) {
    auto failure = refreshAgainst(400, body);
    ASSERT_TRUE(failure) << body;
    EXPECT_EQ(failure->domain, ErrorDomain::OAuthToken) << body;
    // A description that is not a string is passed over, and the error code stands in for it.
    EXPECT_EQ(failure->description, "invalid_grant") << body;
  }
}

TEST_F(AuthStateTest, AnAnswerNestedTooDeeplyIsUnreadableAndTheTokensStay) {
  // The brackets are balanced, so depth is the only thing wrong with this body. The new access
  // token in front of them must not be taken over.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  auto failure = refreshAgainst(200, R"({"access_token":"access-2","expires_in":3600,"x":)" + deep + "}");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->domain, ErrorDomain::OAuthGeneral);
  EXPECT_EQ(state->lastTokenResponse().accessToken, "access-1");
  EXPECT_EQ(state->refreshToken(), "refresh-1");
  // The same state can still refresh afterwards. This answer also has an extra member x, but
  // nested only two deep, so it is accepted.
  EXPECT_FALSE(refreshAgainst(200, R"({"access_token":"access-2","expires_in":3600,"x":[[1]]})"));
  EXPECT_EQ(state->lastTokenResponse().accessToken, "access-2");
}

}  // namespace
}  // namespace klaxo
