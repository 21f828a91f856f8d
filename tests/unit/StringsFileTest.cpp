/*
 * Checks that strings-file text parses into decoded keys and values, and that malformed text gives
 * no result.
 */
#include <gtest/gtest.h>

#include "platform/linux/StringsFile.h"

namespace klaxo::platform::linux_adapter {
namespace {

TEST(StringsFileTest, ParsesEntriesCommentsAndEscapes) {
  auto parsed = parseStringsFile(
      "\xEF\xBB\xBF/* note */\n\"a\" = \"x\\\"y\";\n// line\n\"b\"=\"1\\n2\\\\\";\"c\" = \"\\U00e9\";");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->at("a"), "x\"y");
  EXPECT_EQ(parsed->at("b"), "1\n2\\");
  EXPECT_EQ(parsed->at("c"), "\xC3\xA9");
  // In turn: a missing semicolon, a missing equals sign, an unclosed value and an unclosed
  // comment.
  for (const char* broken : {"\"a\" = \"x\"", "\"a\" \"x\";", "\"a\" = \"x;", "/* open"}) {
    EXPECT_FALSE(parseStringsFile(broken)) << broken;
  }
}

}  // namespace
}  // namespace klaxo::platform::linux_adapter
