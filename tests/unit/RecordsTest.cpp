/*
 * Pins the value semantics of the record types: which fields count for equality, how hashes are
 * built from them and how records print. Equality and hash are tested together because equal
 * records must hash alike. Devices and locations compare several fields but ignore the disabled
 * flag, while areas compare their id alone. The last test covers a page that holds records of
 * mixed types and hands them out by type.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "records/PagedResult.h"
#include "records/RecordFields.h"
#include "records/TransientAOI.h"
#include "records/UserDevice.h"
#include "records/UserLocation.h"

namespace klaxo {
namespace {

using OptionalText = std::optional<std::string>;

// The arguments follow the field order of the aggregate, so reordering the fields of UserDevice
// would silently swap texts here.
UserDevice device(OptionalText id, OptionalText name, OptionalText type, OptionalText token, bool disabled) {
  return UserDevice{std::move(id), std::move(name), std::move(type), std::move(token), disabled};
}

TEST(RecordFieldsTest, AbsentAndEmptyTextsHashAndPrintDifferently) {
  EXPECT_EQ(RecordFields::hash(std::nullopt), 0u);
  EXPECT_NE(RecordFields::hash(std::string()), 0u);
  EXPECT_NE(RecordFields::hash(std::string("a")), RecordFields::hash(std::string("b")));
  EXPECT_EQ(RecordFields::describe(std::nullopt), "(null)");
  EXPECT_EQ(RecordFields::describe(std::string()), "");
}

TEST(UserDeviceTest, EqualityAndHash) {
  struct Case {
    const char* what;
    UserDevice a;
    UserDevice b;
    bool equal;
  };
  const Case cases[] = {
      {"differ only in disabled", device("1", "Mac", "apns-desktop", "tok", false),
       device("1", "Mac", "apns-desktop", "tok", true), true},
      {"every text absent", device({}, {}, {}, {}, false), device({}, {}, {}, {}, true), true},
      {"absent name against empty name", device("1", {}, "t", "tok", false), device("1", "", "t", "tok", false), false},
      {"other id", device("1", "Mac", "t", "tok", false), device("2", "Mac", "t", "tok", false), false},
      {"other type", device("1", "Mac", "t", "tok", false), device("1", "Mac", "u", "tok", false), false},
      {"other token", device("1", "Mac", "t", "tok", false), device("1", "Mac", "t", "tok2", false), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Equality is asked from both sides and through both entry points, so a one-sided comparison
    // would show up.
    EXPECT_EQ(c.a.isEqualToDevice(&c.b), c.equal);
    EXPECT_EQ(c.b.isEqual(&c.a), c.equal);
    // Only equal pairs bind the hash; unequal devices are free to collide.
    if (c.equal) {
      EXPECT_EQ(c.a.hash(), c.b.hash());
    }
  }
}

TEST(UserDeviceTest, NoneIsNeverEqualAndTheSameObjectAlwaysIs) {
  const auto a = device("1", {}, {}, {}, false);
  EXPECT_FALSE(a.isEqual(nullptr));
  EXPECT_FALSE(a.isEqualToDevice(nullptr));
  EXPECT_TRUE(a.isEqual(&a));
}

TEST(UserDeviceTest, HashChainsTheTextsInFieldOrder) {
  // Each absent text adds 0, so the chain stays 0, and the set disabled flag leaves no trace in
  // it.
  EXPECT_EQ(device({}, {}, {}, {}, true).hash(), 0u);
  const std::uint64_t h = RecordFields::hash(std::string("x"));
  // Each step multiplies the hash so far by 31 and adds the next text's hash. The id comes first
  // of four, so it is multiplied three times: ((h * 31 + 0) * 31 + 0) * 31 + 0. The token comes
  // last and is added unmultiplied.
  EXPECT_EQ(device("x", {}, {}, {}, false).hash(), h * 31 * 31 * 31);
  EXPECT_EQ(device({}, {}, {}, "x", false).hash(), h);
  EXPECT_NE(device("x", {}, {}, {}, false).hash(), device({}, "x", {}, {}, false).hash());
}

TEST(UserDeviceTest, DescriptionPrintsAbsentTextsAsNull) {
  EXPECT_EQ(device("d1", {}, "apns-desktop", {}, true).description(),
            "id=d1, name=(null), disabled=1, type=apns-desktop, deviceIdentifier=(null)");
  EXPECT_EQ(device("d1", "Mac", "t", "tok", false).description(),
            "id=d1, name=Mac, disabled=0, type=t, deviceIdentifier=tok");
}

UserLocation location(double latitude, double longitude) {
  return UserLocation{"l1", "Office", std::nullopt, latitude, longitude, false};
}

TEST(UserLocationTest, CoordinatesCompareNumerically) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto withNaN = location(nan, 1);
  const auto alsoNaN = location(nan, 1);
  // NaN differs from itself, so two locations with the same fields are unequal here. The same
  // object still equals itself, which needs an identity check ahead of the field comparison.
  EXPECT_FALSE(withNaN.isEqualToLocation(&alsoNaN));
  EXPECT_TRUE(withNaN.isEqual(&withNaN));

  const auto negativeZero = location(-0.0, 1);
  const auto positiveZero = location(0.0, 1);
  // -0.0 and 0.0 compare equal although their bits differ, so a hash over the raw bits would break
  // the rule that equal records hash alike.
  EXPECT_TRUE(negativeZero.isEqualToLocation(&positiveZero));
  EXPECT_EQ(negativeZero.hash(), positiveZero.hash());

  auto disabled = location(1, 2);
  disabled.disabled = true;
  const auto enabled = location(1, 2);
  EXPECT_TRUE(disabled.isEqual(&enabled));
  EXPECT_EQ(disabled.hash(), enabled.hash());
  EXPECT_FALSE(enabled.isEqual(nullptr));
}

// Each coordinate step computes hash * 31 + coordinate as a double and cuts the sum back to an
// integer before the next step. Without the cut after the latitude, 2.7 would give 2.7 * 31 =
// 83.7, hence 83 instead of 62.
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
  UserLocation sydney{"l1", "Office", std::nullopt, -33.865143, 151.2093, false};
  EXPECT_EQ(sydney.description(), "id=l1, name=Office, disabled=0, descr=(null), lat=-33.865143, lon=151.209300");
}

TEST(TransientAOITest, AreasAreKnownByTheirIdAlone) {
  TransientAOI a{"a1", "Depot", std::nullopt, 1, 2, 100};
  TransientAOI moved{"a1", "Depot (moved)", std::nullopt, 3, 4, 200};
  TransientAOI other{"a2", "Depot", std::nullopt, 1, 2, 100};
  TransientAOI noId;
  TransientAOI alsoNoId;
  // A name on one of them shows that two absent ids count as equal whatever the other fields hold.
  alsoNoId.name = "x";
  EXPECT_TRUE(a.isEqual(&moved));
  EXPECT_EQ(a.hash(), moved.hash());
  EXPECT_FALSE(a.isEqual(&other));
  EXPECT_FALSE(a.isEqual(&noId));
  EXPECT_TRUE(noId.isEqual(&alsoNoId));
  EXPECT_FALSE(a.isEqual(nullptr));
  // The hash is that of the id text itself, with no chaining over further fields.
  EXPECT_EQ(a.hash(), RecordFields::hash(std::string("a1")));
  EXPECT_EQ(a.description(), "Depot");
  EXPECT_EQ(noId.description(), "(null)");
}

TEST(PagedResultTest, TypedViewsKeepPageOrder) {
  PagedResult page;
  auto first = std::make_shared<TransientAOI>();
  first->id = "a1";
  auto domain = std::make_shared<TransientDomain>();
  auto second = std::make_shared<TransientAOI>();
  second->id = "a2";
  page.data = {first, domain, second};
  const auto areas = page.areasOfInterest();
  ASSERT_EQ(areas.size(), 2u);
  // Comparing shared pointers compares addresses, so the view must hand out the page's own objects
  // and not copies. The domain between the two areas shows that skipping it keeps their order.
  EXPECT_EQ(areas[0], first);
  EXPECT_EQ(areas[1], second);
  EXPECT_EQ(page.domains(), std::vector<std::shared_ptr<TransientDomain>>{domain});
}

}  // namespace
}  // namespace klaxo
