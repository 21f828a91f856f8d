/*
 * Checks that domains are equal when their ids are present and match, whatever the other texts.
 */
#include <gtest/gtest.h>

#include "preferences/TransientDomain.h"

namespace klaxo {
namespace {

TEST(TransientDomainTest, EqualityNeedsPresentEqualIds) {
  TransientDomain a{"d1", "A", "/A"};
  TransientDomain sameId{"d1", "other", std::nullopt};
  TransientDomain noId{std::nullopt, "A", "/A"};
  TransientDomain otherNoId{std::nullopt, "A", "/A"};
  EXPECT_TRUE(a.isEqual(&sameId));
  EXPECT_EQ(a.hash(), sameId.hash());
  EXPECT_FALSE(a.isEqual(nullptr));
  EXPECT_FALSE(noId.isEqual(&otherNoId));
  // Only identity can make this true, since two absent ids do not match.
  EXPECT_TRUE(noId.isEqual(&noId));
}

}  // namespace
}  // namespace klaxo
