/*
 * Tests the limit on how deeply arrays and objects may nest in JSON. parseWithNestingBound keeps
 * what lies within the bound and reports the rest through tooDeep, nestingExceeds checks a value
 * that is already built, and parseBoundedJson discards a whole document that goes past
 * kMaxJsonNesting.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/JsonNesting.h"

namespace klaxo {
namespace {

std::string nestedArrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A depth of 2 gives {"a":{"a":1}}; the innermost 1 is a scalar and adds no level.
std::string nestedObjects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += R"({"a":)";
  text += "1";
  return text + std::string(depth, '}');
}

TEST(JsonNestingTest, NestingIsCountedInContainersWithoutRecursion) {
  struct Case {
    std::string text;
    std::size_t nesting;
  };
  const Case cases[] = {
      {"7", 0}, {"\"[[\"", 0}, {"[]", 1}, {R"({"a":[1,{"b":[]}]})", 4}, {nestedArrays(64), 64},
  };
  for (const auto& c : cases) {
    auto parsed = parseWithNestingBound(c.text, c.nesting);
    EXPECT_FALSE(parsed.tooDeep) << c.text;
    EXPECT_FALSE(nestingExceeds(parsed.value, c.nesting)) << c.text;
    // The exact depth must pass and one less must fail. Depth 0 is left out because the bound is
    // unsigned and 0 - 1 would wrap to the largest value.
    if (c.nesting > 0) {
      EXPECT_TRUE(parseWithNestingBound(c.text, c.nesting - 1).tooDeep) << c.text;
      EXPECT_TRUE(nestingExceeds(parsed.value, c.nesting - 1)) << c.text;
    }
  }
}

TEST(JsonNestingTest, ADeepTextIsNeverBuiltDeep) {
  auto text = R"({"id":1,"args":)" + nestedArrays(100000) + "}";
  // The outer object uses up one of the 64 levels. Only what lies deeper is cut, so id can still
  // be read.
  auto parsed = parseWithNestingBound(text, 64);
  EXPECT_TRUE(parsed.tooDeep);
  ASSERT_TRUE(parsed.value.is_object());
  EXPECT_EQ(parsed.value["id"], 1);
  EXPECT_FALSE(nestingExceeds(parsed.value, 64));
}

TEST(JsonNestingTest, BracketsInsideTextsAreNotNesting) {
  struct Case {
    std::string text;
    bool tooDeep;
    std::string kept;  // the value the parse keeps, as JSON text; empty when discarded
  };
  // With a bound of 2 the third container is dropped from its parent, so [[[1]]] is kept as [[]].
  // An escaped quote does not end a text, but a quote after an escaped backslash does, which is
  // why the brackets following "\\" count.
  const Case cases[] = {
      {R"(["[[[[", "]"])", false, R"(["[[[[", "]"])"},
      {R"({"a":"}}}}{{{{"})", false, R"({"a":"}}}}{{{{"})"},
      {R"(["\"[[[", 1])", false, R"(["\"[[[", 1])"},
      {R"(["\\", [[1]]])", true, R"(["\\", []])"},
      {"[[1]]", false, "[[1]]"},
      {"[[[1]]]", true, "[[]]"},
      {"]]][[[", false, ""},
      {R"("unended [[[[)", false, ""},
  };
  for (const auto& c : cases) {
    auto parsed = parseWithNestingBound(c.text, 2);
    EXPECT_EQ(parsed.tooDeep, c.tooDeep) << c.text;
    if (c.kept.empty()) {
      EXPECT_TRUE(parsed.value.is_discarded()) << c.text;
    } else {
      EXPECT_EQ(parsed.value, nlohmann::json::parse(c.kept)) << c.text;
    }
  }
}

TEST(JsonNestingTest, TextThatIsNotJsonIsDiscarded) {
  for (const char* text : {"", "[", "{\"a\":}", "[1,]"}) {
    EXPECT_TRUE(parseWithNestingBound(text, 64).value.is_discarded()) << text;
  }
}

TEST(JsonNestingTest, ADocumentFromOutsideNestedBeyondTheBoundIsDiscarded) {
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {nestedArrays(kMaxJsonNesting), true},
      {nestedArrays(kMaxJsonNesting + 1), false},
      {nestedObjects(kMaxJsonNesting), true},
      {nestedObjects(kMaxJsonNesting + 1), false},
      {R"({"ok":[1,{"b":null}],"deep":)" + nestedArrays(kMaxJsonNesting) + "}", false},
      {nestedArrays(1'000'000), false},
      {"[1,2", false},
      {R"({"access_token":"a","expires_in":3600})", true},
  };
  for (const auto& c : cases) {
    // Prints only the first 80 characters, as one of the texts is two million long.
    EXPECT_EQ(!parseBoundedJson(c.text).is_discarded(), c.accepted) << c.text.substr(0, 80);
  }
  EXPECT_EQ(parseBoundedJson(R"({"a":[1,"x"]})"), (nlohmann::json{{"a", {1, "x"}}}));
}

}  // namespace
}  // namespace klaxo
