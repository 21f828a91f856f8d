/*
 * Checks that parseBoundedJson accepts nesting up to kMaxJsonDepth and returns a discarded value
 * for anything deeper or malformed.
 */
#include <gtest/gtest.h>

#include "base/BoundedJson.h"

namespace klaxo {
namespace {

std::string nestedArrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The innermost value is the number 1, which adds no level, so depth counts the objects alone.
std::string nestedObjects(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += R"({"a":)";
  text += "1";
  return text + std::string(depth, '}');
}

TEST(BoundedJsonTest, ADocumentNestedBeyondTheBoundIsRefusedWithoutRecursing) {
  struct Case {
    std::string text;
    bool accepted;
  };
  // Arrays and objects share one count: the list under "deep" is allowed by itself, but the object
  // around it makes one level too many.
  const Case cases[] = {
      {nestedArrays(kMaxJsonDepth), true},
      {nestedArrays(kMaxJsonDepth + 1), false},
      {nestedObjects(kMaxJsonDepth), true},
      {nestedObjects(kMaxJsonDepth + 1), false},
      {R"({"ok":[1,{"b":null}],"deep":)" + nestedArrays(kMaxJsonDepth) + "}", false},
      {nestedArrays(1'000'000), false},
      {"[1,2", false},
      {R"({"access_token":"a","expires_in":3600})", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!parseBoundedJson(c.text).is_discarded(), c.accepted) << c.text.substr(0, 80);
  }
  EXPECT_EQ(parseBoundedJson(R"({"a":[1,"x"]})"), (nlohmann::json{{"a", {1, "x"}}}));
}

}  // namespace
}  // namespace klaxo
