/*
 * Checks token expiries at the limits of the clock and the refresh of an expired token. The first
 * tests pass extreme lifetimes and stored dates through TokenResponse. The fixture then builds an
 * AuthState whose token has run out, queues one scripted answer per refresh and drives the fake
 * environment until the callback has run. State carries over between refreshes within a test.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "pembra/Rest/OAuth/AuthState.h"
#include "env/FakeEnv.h"
#include "platform/fake/ScriptedHttpClient.h"

namespace klaxo {
namespace {

using std::chrono::hours;

// Years of 365 days are close enough, since the bounds below leave a year of slack on each side.
constexpr auto kYear = hours(24 * 365);

TEST(TokenAnswerTest, AnExpiryTheClockCannotHoldStaysWithinACentury) {
  const platform::WallTime now{std::chrono::seconds(1767225600)};
  struct Case {
    nlohmann::json expiresIn;
    platform::WallTime earliest, latest;
  };
  // Lifetimes that fit are kept exactly, even a negative one. 9e9 seconds still fits in 64-bit
  // nanoseconds, whose limit is about 9.22e9, but adding it to now does not, so the sum must be
  // guarded as well as the conversion. 18446744073709551615 is the largest unsigned 64-bit number
  // and does not fit a signed one.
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

TEST(TokenAnswerTest, AStoredExpiryTheClockCannotHoldIsKeptWithinACentury) {
  // Not a date this program wrote, but no reason to drop the sign-in: the
  // expiry is held within a century of 1970 on its own side.
  const auto century = std::chrono::hours(24 * 365 * 100);
  // 1e10 seconds is about 317 years, just past the roughly 292 that 64-bit nanoseconds can hold on
  // either side of 1970.
  for (double seconds : {1e300, -1e300, 1e10, -1e10}) {
    auto stored = TokenResponse::fromArchive({{"accessToken", "a"}, {"expiresAt", seconds}});
    ASSERT_TRUE(stored && stored->accessTokenExpirationDate) << seconds;
    const auto since1970 = stored->accessTokenExpirationDate->time_since_epoch();
    // An overflow that wrapped around would flip the sign, so the side of 1970 is checked apart
    // from the distance.
    EXPECT_EQ(since1970.count() > 0, seconds > 0) << seconds;
    EXPECT_LE(std::chrono::abs(since1970), century) << seconds;
  }
  EXPECT_TRUE(TokenResponse::fromArchive({{"accessToken", "a"}, {"expiresAt", 1767225600.5}}));
}

// An auth state whose access token ran out an hour ago, refreshed against
// scripted answers.
class TokenRefreshTest : public ::testing::Test {
 protected:
  TokenRefreshTest() {
    fake.env().httpClient = http;
    TokenResponse expired;
    expired.accessToken = "access-1";
    expired.refreshToken = "refresh-1";
    // An expiry in the past makes performActionWithFreshTokens ask the server instead of using the
    // token it holds.
    expired.accessTokenExpirationDate = fake.env().clock->now() - hours(1);
    state = std::make_shared<AuthState>(
        fake.env(), ServiceConfiguration{"https://acme.example/token", "https://acme.example/token"}, "client",
        "app:/redirect", std::nullopt, nlohmann::json::object(), expired);
  }
  // The error the refresh ended with, if any.
  std::optional<Error> refreshAgainst(int status, const std::string& body) {
    // The answer has to be queued before the refresh starts, since the scripted client replies
    // from its queue.
    http->enqueue(platform::fake::makeJsonResponse(status, body));
    std::optional<Error> failure;
    state->performActionWithFreshTokens(
        [&](const std::optional<std::string>&, const std::optional<Error>& error) { failure = error; });
    // The callback writes to a local by reference, so it has to run before this function returns.
    fake.runUntilIdle();
    return failure;
  }

  platform::fake::FakeEnv fake;
  std::shared_ptr<platform::fake::ScriptedHttpClient> http = std::make_shared<platform::fake::ScriptedHttpClient>();
  std::shared_ptr<AuthState> state;
};

TEST_F(TokenRefreshTest, ARefusalWithADescriptionThatIsNotTextIsStillARefusal) {
  for (const char* body : {R"({"error":"invalid_grant","error_description":5})",
                           R"({"error":"invalid_grant","error_description":{"text":"expired"}})"}) {
    auto failure = refreshAgainst(400, body);
    ASSERT_TRUE(failure) << body;
    EXPECT_EQ(failure->domain, ErrorDomain::OAuthToken) << body;
    // With no readable description, the error code itself serves as the text.
    EXPECT_EQ(failure->description, "invalid_grant") << body;
  }
}

TEST_F(TokenRefreshTest, AnAnswerNestedTooDeeplyIsUnreadableAndTheTokensStay) {
  // Parsing this by recursion could exhaust the stack, so the depth has to be limited.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  auto failure = refreshAgainst(200, R"({"access_token":"access-2","expires_in":3600,"x":)" + deep + "}");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->domain, ErrorDomain::OAuthGeneral);
  EXPECT_EQ(state->lastTokenResponse().accessToken, "access-1");
  EXPECT_EQ(state->refreshToken(), "refresh-1");
  // The same extra field at a shallow depth is accepted, so it was the nesting that failed above.
  // It also shows that the earlier failure left the state able to refresh.
  EXPECT_FALSE(refreshAgainst(200, R"({"access_token":"access-2","expires_in":3600,"x":[[1]]})"));
  EXPECT_EQ(state->lastTokenResponse().accessToken, "access-2");
}

}  // namespace
}  // namespace klaxo
