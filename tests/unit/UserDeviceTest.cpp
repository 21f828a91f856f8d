/*
 * Checks the equality, hash and description of a UserDevice. Its four texts decide the first two,
 * while the disabled flag appears only in the description. Equal devices must hash alike, so the
 * table checks both together.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "records/RecordFields.h"
#include "records/UserDevice.h"

namespace klaxo {
namespace {

using OptionalText = std::optional<std::string>;

UserDevice device(OptionalText id, OptionalText name, OptionalText type, OptionalText token, bool disabled) {
  return UserDevice{std::move(id), std::move(name), std::move(type), std::move(token), disabled};
}

TEST(UserDeviceTest, EqualityAndHash) {
  struct Case {
    const char* what;
    UserDevice a;
    UserDevice b;
    bool equal;
  };
  // An absent text equals another absent one but not an empty one, so the two must not be merged
  // when comparing.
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
    EXPECT_EQ(c.a.isEqualToDevice(&c.b), c.equal);
    // Asked the other way round and through the general method, so both entry points must agree in
    // either direction.
    EXPECT_EQ(c.b.isEqual(&c.a), c.equal);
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
  EXPECT_EQ(device({}, {}, {}, {}, true).hash(), 0u);
  const std::uint64_t h = RecordFields::hash(std::string("x"));
  // Each later text multiplies the hash so far by 31 and adds its own, with absent texts adding 0.
  // The id comes first of four, so it is multiplied three times; the token comes last and is not
  // multiplied at all. The unsigned product wraps.
  EXPECT_EQ(device("x", {}, {}, {}, false).hash(), h * 31 * 31 * 31);
  EXPECT_EQ(device({}, {}, {}, "x", false).hash(), h);
  // The same text in another field gets another weight, so swapping id and name changes the hash.
  EXPECT_NE(device("x", {}, {}, {}, false).hash(), device({}, "x", {}, {}, false).hash());
}

TEST(UserDeviceTest, DescriptionPrintsAbsentTextsAsNull) {
  EXPECT_EQ(device("d1", {}, "apns-desktop", {}, true).description(),
            "id=d1, name=(null), disabled=1, type=apns-desktop, deviceIdentifier=(null)");
  EXPECT_EQ(device("d1", "Mac", "t", "tok", false).description(),
            "id=d1, name=Mac, disabled=0, type=t, deviceIdentifier=tok");
}

}  // namespace
}  // namespace klaxo
