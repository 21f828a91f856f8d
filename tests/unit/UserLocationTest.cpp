/*
 * Checks how a UserLocation compares, hashes and prints its coordinates. Equality follows
 * floating-point rules, and the hash has to agree with it wherever two locations are equal.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "records/UserLocation.h"

namespace klaxo {
namespace {

UserLocation location(double latitude, double longitude) {
  return UserLocation{"l1", "Office", std::nullopt, latitude, longitude, false};
}

TEST(UserLocationTest, CoordinatesCompareNumerically) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto withNaN = location(nan, 1);
  const auto alsoNaN = location(nan, 1);
  // NaN differs from itself, so two locations with the same texts are unequal, while the same
  // object still matches by identity.
  EXPECT_FALSE(withNaN.isEqualToLocation(&alsoNaN));
  EXPECT_TRUE(withNaN.isEqual(&withNaN));

  const auto negativeZero = location(-0.0, 1);
  const auto positiveZero = location(0.0, 1);
  EXPECT_TRUE(negativeZero.isEqualToLocation(&positiveZero));
  // Both zeros compare equal, so hashing their raw bits, which differ in the sign, would break the
  // match between equality and hash.
  EXPECT_EQ(negativeZero.hash(), positiveZero.hash());

  auto disabled = location(1, 2);
  // The flag is left out of both equality and hash.
  disabled.disabled = true;
  const auto enabled = location(1, 2);
  EXPECT_TRUE(disabled.isEqual(&enabled));
  EXPECT_EQ(disabled.hash(), enabled.hash());
  EXPECT_FALSE(enabled.isEqual(nullptr));
}

// The latitude is truncated before it joins the chain, but the longitude is added as a double and
// the sum truncated: 0 * 31 + 5.9 gives 5.
TEST(UserLocationTest, HashContinuesInFloatingPointAndWraps) {
  struct Case {
    double latitude;
    double longitude;
    std::uint64_t hash;
  };
  // With every text absent the integer chain is 0, so only the coordinates count.
  const Case cases[] = {
      {2.7, 0, 62},                                          // trunc(2.7) = 2, then 2 * 31 + 0
      {0, 5.9, 5},                                           // truncated toward zero
      {0, -1.5, std::numeric_limits<std::uint64_t>::max()},  // -1 wraps modulo 2^64
      // -2 wraps to 2^64 - 2; times 31 is 2^64 - 62, which as a double rounds
      // to 2^64; adding -2048 lands on 2^64 - 2048, a whole double again.
      {-2.5, -2048, std::uint64_t{0} - 2048},
  };
  for (const auto& c : cases) {
    UserLocation subject{std::nullopt, std::nullopt, std::nullopt, c.latitude, c.longitude, false};
    EXPECT_EQ(subject.hash(), c.hash) << c.latitude << ", " << c.longitude;
  }
}

TEST(UserLocationTest, DescriptionFormatsCoordinatesWithSixDecimals) {
  // The longitude has four decimals here and is padded with zeros to six.
  UserLocation sydney{"l1", "Office", std::nullopt, -33.865143, 151.2093, false};
  EXPECT_EQ(sydney.description(), "id=l1, name=Office, disabled=0, descr=(null), lat=-33.865143, lon=151.209300");
}

}  // namespace
}  // namespace klaxo
