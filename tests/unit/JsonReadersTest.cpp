/*
 * Tests the helpers that read JSON without assuming its shape. The lookups return a pointer, null
 * when the key is missing, the container is no object or the member is of another kind. The typed
 * readers return an optional and convert nothing between types. flag is more lenient: it also
 * makes a boolean of numbers, texts and null, and gives no value for arrays and objects.
 */
#include <gtest/gtest.h>

#include "base/JsonReaders.h"

namespace klaxo {
namespace {

using Json = nlohmann::json;

TEST(JsonReadersTest, MembersAreFoundOnlyInObjectsAndOfTheAskedKind) {
  const Json object = {{"o", {{"k", 1}}}, {"a", {1, 2}}, {"t", "x"}, {"n", nullptr}};
  // A member holding null is found, which keeps it distinct from a missing key.
  ASSERT_NE(json::member(object, "n"), nullptr);
  EXPECT_TRUE(json::member(object, "n")->is_null());
  EXPECT_EQ(json::member(object, "missing"), nullptr);
  EXPECT_EQ(json::member(Json::array({1}), "0"), nullptr);
  EXPECT_EQ(json::member(Json("text"), "t"), nullptr);
  EXPECT_NE(json::objectMember(object, "o"), nullptr);
  EXPECT_EQ(json::objectMember(object, "a"), nullptr);
  EXPECT_NE(json::arrayMember(object, "a"), nullptr);
  EXPECT_EQ(json::arrayMember(object, "o"), nullptr);
}

TEST(JsonReadersTest, EachReaderTakesOnlyItsOwnTypeAndNeverThrows) {
  struct Case {
    Json value;
    std::optional<std::string> text;
    std::optional<double> number;
    std::optional<bool> boolean;
  };
  // The text "1" is not a number, and true is neither text nor number. The largest unsigned 64-bit
  // integer is accepted although a double cannot hold it exactly.
  const Case cases[] = {
      {"a", "a", std::nullopt, std::nullopt},
      {"", "", std::nullopt, std::nullopt},
      {"1", "1", std::nullopt, std::nullopt},
      {3, std::nullopt, 3.0, std::nullopt},
      {-2.5, std::nullopt, -2.5, std::nullopt},
      {18446744073709551615u, std::nullopt, 18446744073709551615.0, std::nullopt},
      {true, std::nullopt, std::nullopt, true},
      {false, std::nullopt, std::nullopt, false},
      {nullptr, std::nullopt, std::nullopt, std::nullopt},
      {Json::array({"a"}), std::nullopt, std::nullopt, std::nullopt},
      {Json::object({{"a", 1}}), std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::text(c.value), c.text) << c.value;
    EXPECT_EQ(json::number(c.value), c.number) << c.value;
    EXPECT_EQ(json::boolean(c.value), c.boolean) << c.value;
    const Json object = {{"k", c.value}};
    EXPECT_EQ(json::text(object, "k"), c.text) << c.value;
    EXPECT_EQ(json::number(object, "k"), c.number) << c.value;
    EXPECT_EQ(json::boolean(object, "k"), c.boolean) << c.value;
    EXPECT_EQ(json::text(object, "other"), std::nullopt);
    // No value in the table has a key k: the one object holds only a, and the others are not
    // objects.
    EXPECT_EQ(json::text(c.value, "k"), std::nullopt) << c.value;
  }
}

// The platform's boolean reading of a value, as the bridge and the stored
// preferences both read their flags.
TEST(JsonReadersTest, FlagsReadAsThePlatformReadsABoolean) {
  struct Case {
    Json value;
    std::optional<bool> flag;
  };
  // A text that starts with a number counts by its whole part: "0.5" stops at the point and is
  // false, though the number 0.5 is true, and "1e-3" is true because of its leading 1. White space
  // may come before the digits. The words yes and true match in any letter case but only as the
  // entire text, so "yes " is false.
  const Case cases[] = {
      {true, true},
      {false, false},
      {1, true},
      {0, false},
      {-3, true},
      {0.5, true},
      {0.0, false},
      {nullptr, false},
      {"yes", true},
      {"YES", true},
      {"Yes", true},
      {"true", true},
      {"TRUE", true},
      {"tRuE", true},
      {"no", false},
      {"false", false},
      {"1", true},
      {"0", false},
      {"0.5", false},
      {"1e-3", true},
      {"0x1", false},
      {" 2", true},
      {"\t\n7", true},
      {"12abc", true},
      {"-1", true},
      {"+1", true},
      {"-0", false},
      {"000", false},
      {"0009", true},
      {"- 1", false},
      {"abc", false},
      {"", false},
      {" ", false},
      {"yes ", false},
      {"99999999999999999999999", true},
      {Json::array(), std::nullopt},
      {Json::array({true}), std::nullopt},
      {Json::object(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(json::flag(c.value), c.flag) << c.value;
}

}  // namespace
}  // namespace klaxo
