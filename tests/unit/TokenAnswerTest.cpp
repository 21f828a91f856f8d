#include <gtest/gtest.h>

#include "pembra/Rest/AuthState.h"
#include "platform/fake/FakeEnv.h"
#include "platform/fake/ScriptedHttpClient.h"

namespace klaxo {
namespace {

using std::chrono::hours;

constexpr auto kYear = hours(24 * 365);

TEST(TokenAnswerTest, AnExpiryTheClockCannotHoldStaysWithinACentury) {
  const platform::WallTime now{std::chrono::seconds(1767225600)};
  struct Case {
    nlohmann::json expiresIn;
    platform::WallTime earliest, latest;
  };
  const Case cases[] = {
      {3600, now + hours(1), now + hours(1)},
      {-60, now - std::chrono::seconds(60), now - std::chrono::seconds(60)},
      {9e9, now + 99 * kYear, now + 101 * kYear},
      {1e300, now + 99 * kYear, now + 101 * kYear},
      {18446744073709551615u, now + 99 * kYear, now + 101 * kYear},
      {-1e12, now - 101 * kYear, now - 99 * kYear},
  };
  for (const auto& c : cases) {
    auto answer = TokenResponse::fromParameters({{"access_token", "a"}, {"expires_in", c.expiresIn}}, now);
    ASSERT_TRUE(answer.accessTokenExpirationDate) << c.expiresIn;
    EXPECT_GE(*answer.accessTokenExpirationDate, c.earliest) << c.expiresIn;
    EXPECT_LE(*answer.accessTokenExpirationDate, c.latest) << c.expiresIn;
    // What is kept in the keychain reads back the same.
    auto stored = TokenResponse::fromArchive(answer.toArchive());
    ASSERT_TRUE(stored) << c.expiresIn;
    EXPECT_TRUE(stored->accessTokenExpirationDate) << c.expiresIn;
  }
}

TEST(TokenAnswerTest, AStoredExpiryTheClockCannotHoldIsRefused) {
  for (double seconds : {1e300, -1e300, 1e10, -1e10}) {
    EXPECT_FALSE(TokenResponse::fromArchive({{"accessToken", "a"}, {"expiresAt", seconds}})) << seconds;
  }
  EXPECT_TRUE(TokenResponse::fromArchive({{"accessToken", "a"}, {"expiresAt", 1767225600.5}}));
}

TEST(TokenAnswerTest, ARefusalWithADescriptionThatIsNotTextIsStillARefusal) {
  platform::fake::FakeEnv fake;
  auto http = std::make_shared<platform::fake::ScriptedHttpClient>();
  fake.env().httpClient = http;
  TokenResponse expired;
  expired.accessToken = "access-1";
  expired.refreshToken = "refresh-1";
  expired.accessTokenExpirationDate = fake.env().clock->now() - hours(1);
  auto state =
      std::make_shared<AuthState>(ServiceConfiguration{"https://acme.example/token", "https://acme.example/token"},
                                  "client", "app:/redirect", std::nullopt, nlohmann::json::object(), expired);
  for (const char* body : {R"({"error":"invalid_grant","error_description":5})",
                           R"({"error":"invalid_grant","error_description":{"text":"expired"}})"}) {
    http->enqueue(platform::fake::makeJsonResponse(400, body));
    std::optional<Error> failure;
    state->performActionWithFreshTokens(
        [&](const std::optional<std::string>&, const std::optional<Error>& error) { failure = error; });
    fake.runUntilIdle();
    ASSERT_TRUE(failure) << body;
    EXPECT_EQ(failure->domain, ErrorDomain::OAuthToken) << body;
    EXPECT_EQ(failure->description, "invalid_grant") << body;
  }
}

}  // namespace
}  // namespace klaxo
