/*
 * Pins down the edge cases of the text helpers with small tables of inputs and expected results.
 * The cases are independent of each other, apart from the check that join restores what split took
 * apart.
 */
#include <gtest/gtest.h>

#include <set>

#include "base/Text.h"

namespace klaxo::testing {
namespace {

TEST(TextTest, SplitKeepsEveryPiece) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  };
  // The number of pieces is the number of separators plus one, so an empty text still gives one
  // empty piece and ",," gives three. Spaces around a piece are kept.
  const Case cases[] = {
      {"", {""}},        {"a", {"a"}},         {"a,b", {"a", "b"}},       {"a,", {"a", ""}},
      {",a", {"", "a"}}, {",,", {"", "", ""}}, {" a , b", {" a ", " b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(text::split(c.text, ','), c.pieces) << c.text;
}

TEST(TextTest, JoinPutsTheSeparatorBetweenPiecesOnly) {
  EXPECT_EQ(text::join(std::vector<std::string>{}, ","), "");
  EXPECT_EQ(text::join(std::vector<std::string>{"a"}, ","), "a");
  // The set iterates in sorted order with the empty text first, which is where the leading comma
  // comes from.
  EXPECT_EQ(text::join(std::set<std::string>{"b", "a", ""}, ","), ",a,b");
  EXPECT_EQ(text::join(std::vector<int>{1, 2, 3}, ", ", [](int n) { return "?" + std::to_string(n); }), "?1, ?2, ?3");
  // Join undoes split.
  EXPECT_EQ(text::join(text::split(",a,,b,", ','), ","), ",a,,b,");
}

TEST(TextTest, ContainsOnlyTheGivenCharacters) {
  struct Case {
    std::string text;
    bool spacesAndTabs;
  };
  const Case cases[] = {{"", true}, {" \t ", true}, {" x ", false}, {"\n", false}, {"\r\n ", false}};
  for (const auto& c : cases) EXPECT_EQ(text::containsOnly(c.text, " \t"), c.spacesAndTabs) << c.text;
  EXPECT_TRUE(text::containsOnly("\r\n \v\f", " \t\n\r\v\f"));
}

TEST(TextTest, ShortenedCutsLongTextsAndMarksTheCut) {
  EXPECT_EQ(text::shortened("abc", 3), "abc");
  EXPECT_EQ(text::shortened("abcd", 3), "abc...");
  // Without a limit the cut comes after 200 characters. The dots are added on top, so 201
  // characters become 203.
  EXPECT_EQ(text::shortened(std::string(200, 'x')), std::string(200, 'x'));
  EXPECT_EQ(text::shortened(std::string(201, 'x')), std::string(200, 'x') + "...");
}

TEST(TextTest, OrNullPrintsAMissingTextAsThePlatformDoes) {
  EXPECT_EQ(text::orNull(std::nullopt), "(null)");
  EXPECT_EQ(text::orNull(std::string()), "");
  EXPECT_EQ(text::orNull(std::string("x")), "x");
}

TEST(TextTest, ShortestDecimalReadsBackAndHasAFraction) {
  struct Case {
    double value;
    const char* text;
  };
  // A fraction is added only to plain notation: 250 becomes "250.0", while 1e300 keeps its
  // exponent form.
  const Case cases[] = {{250, "250.0"}, {0.1, "0.1"}, {-93.1, "-93.1"}, {1e300, "1e+300"}, {0, "0.0"}};
  for (const auto& c : cases) EXPECT_EQ(text::shortestDecimal(c.value), c.text) << c.text;
}

TEST(TextTest, ParseWholeReadsOnlyAWholeNumber) {
  struct Case {
    const char* field;
    std::optional<double> value;
  };
  // One leading plus is accepted, but no second sign after it. The whole field must be used up,
  // and infinities and NaN count as no number.
  const Case cases[] = {{"1.5", 1.5},          {"+1.5", 1.5},         {"-2.25", -2.25},      {"++1", std::nullopt},
                        {"+-1", std::nullopt}, {" 1", std::nullopt},  {"1 ", std::nullopt},  {"1;5", std::nullopt},
                        {"", std::nullopt},    {"+", std::nullopt},   {"inf", std::nullopt}, {"nan", std::nullopt},
                        {"1e3", 1000.0},       {"1.5x", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(text::parseWhole<double>(c.field), c.value) << c.field;

  std::errc failure{};
  EXPECT_EQ(text::parseWhole<std::int32_t>("2147483647", &failure), 2147483647);
  EXPECT_FALSE(text::parseWhole<std::int32_t>("2147483648", &failure));
  EXPECT_EQ(failure, std::errc::result_out_of_range);
  EXPECT_FALSE(text::parseWhole<std::int32_t>("3.5", &failure));
  // The variable still held result_out_of_range from the call above, so parseWhole must have reset
  // it. Leftover text such as ".5" gives no value but also no error code, which lets a caller tell
  // it from overflow.
  EXPECT_EQ(failure, std::errc());
  EXPECT_EQ(text::parseWhole<std::int32_t>("-7"), -7);
}

}  // namespace
}  // namespace klaxo::testing
