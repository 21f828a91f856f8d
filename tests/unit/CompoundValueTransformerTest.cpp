/*
 * Checks that the default transformer chain returns a value already of the wanted class unchanged,
 * and an error when no transformer applies.
 */
#include <gtest/gtest.h>

#include "pembra/Rest/Mapping/CompoundValueTransformer.h"

namespace klaxo {
namespace {

TEST(CompoundValueTransformerTest, ReportsWhenNoMemberConverts) {
  auto chain = CompoundValueTransformer::makeDefault();
  const auto same = chain.transform(nlohmann::json("text"), ValueClass::String);
  EXPECT_EQ(std::get<nlohmann::json>(*same.value), "text");
  // Digits in a string are not turned into a number.
  const auto none = chain.transform(nlohmann::json("12"), ValueClass::Number);
  ASSERT_TRUE(none.error);
  EXPECT_EQ(none.error->domain, ErrorDomain::ValueTransformer);
  EXPECT_EQ(none.error->code, 3002);
}

}  // namespace
}  // namespace klaxo
