/*
 * Pins that an absent text and an empty one stay apart, both in the hash, where absence gives 0,
 * and in print.
 */
#include <gtest/gtest.h>

#include "records/RecordFields.h"

namespace klaxo {
namespace {

TEST(RecordFieldsTest, AbsentAndEmptyTextsHashAndPrintDifferently) {
  EXPECT_EQ(RecordFields::hash(std::nullopt), 0u);
  EXPECT_NE(RecordFields::hash(std::string()), 0u);
  EXPECT_NE(RecordFields::hash(std::string("a")), RecordFields::hash(std::string("b")));
  EXPECT_EQ(RecordFields::describe(std::nullopt), "(null)");
  EXPECT_EQ(RecordFields::describe(std::string()), "");
}

}  // namespace
}  // namespace klaxo
