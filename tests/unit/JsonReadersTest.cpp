#include <gtest/gtest.h>

#include "base/JsonReaders.h"

namespace klaxo {
namespace {

using Json = nlohmann::json;

TEST(JsonReadersTest, MembersAreFoundOnlyInObjectsAndOfTheAskedKind) {
  const Json object = {{"o", {{"k", 1}}}, {"a", {1, 2}}, {"t", "x"}, {"n", nullptr}};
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
    EXPECT_EQ(json::text(c.value, "k"), std::nullopt) << c.value;
  }
}

}  // namespace
}  // namespace klaxo
