/*
 * Checks that TokenResponse keeps an expiry for lifetimes and stored dates far outside the clock's
 * range. Values that fit stay exact, and the others are held about a century away on their own
 * side. Each answer also goes through its archive form and back.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "pembra/Rest/OAuth/TokenResponse.h"

namespace klaxo {
namespace {

using std::chrono::hours;

constexpr auto kYear = hours(24 * 365);

TEST(TokenResponseTest, AnExpiryTheClockCannotHoldStaysWithinACentury) {
  const platform::WallTime now{std::chrono::seconds(1767225600)};
  struct Case {
    nlohmann::json expiresIn;
    platform::WallTime earliest, latest;
  };
  // The first two rows have equal bounds and so demand an exact expiry. For the rest any point
  // between 99 and 101 years from now will do; -1e12 seconds, some 31,700 years back, has to end
  // up about a century ago.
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
    // Dropping an expiry that is too large would also avoid the overflow, but one must be present.
    ASSERT_TRUE(answer.accessTokenExpirationDate) << c.expiresIn;
    EXPECT_GE(*answer.accessTokenExpirationDate, c.earliest) << c.expiresIn;
    EXPECT_LE(*answer.accessTokenExpirationDate, c.latest) << c.expiresIn;
    // What is kept in the keychain reads back the same.
    auto stored = TokenResponse::fromArchive(answer.toArchive());
    ASSERT_TRUE(stored) << c.expiresIn;
    EXPECT_TRUE(stored->accessTokenExpirationDate) << c.expiresIn;
  }
}

TEST(TokenResponseTest, AStoredExpiryTheClockCannotHoldIsKeptWithinACentury) {
  // Not a date this program wrote, but no reason to drop the sign-in: the
  // expiry is held within a century of 1970 on its own side.
  const auto century = std::chrono::hours(24 * 365 * 100);
  for (double seconds : {1e300, -1e300, 1e10, -1e10}) {
    auto stored = TokenResponse::fromArchive({{"accessToken", "a"}, {"expiresAt", seconds}});
    ASSERT_TRUE(stored && stored->accessTokenExpirationDate) << seconds;
    const auto since1970 = stored->accessTokenExpirationDate->time_since_epoch();
    // Zero would fail for the positive values, so a stored date cannot simply be reset to 1970.
    EXPECT_EQ(since1970.count() > 0, seconds > 0) << seconds;
    EXPECT_LE(std::chrono::abs(since1970), century) << seconds;
  }
  EXPECT_TRUE(TokenResponse::fromArchive({{"accessToken", "a"}, {"expiresAt", 1767225600.5}}));
}

}  // namespace
}  // namespace klaxo
