/*
 * Checks that areas compare and hash by id alone, whatever their name or position.
 */
#include <gtest/gtest.h>

#include "records/RecordFields.h"
#include "records/TransientAOI.h"

namespace klaxo {
namespace {

TEST(TransientAOITest, AreasAreKnownByTheirIdAlone) {
  TransientAOI a{"a1", "Depot", std::nullopt, 1, 2, 100};
  TransientAOI moved{"a1", "Depot (moved)", std::nullopt, 3, 4, 200};
  TransientAOI other{"a2", "Depot", std::nullopt, 1, 2, 100};
  TransientAOI noId;
  TransientAOI alsoNoId;
  alsoNoId.name = "x";
  EXPECT_TRUE(a.isEqual(&moved));
  EXPECT_EQ(a.hash(), moved.hash());
  EXPECT_FALSE(a.isEqual(&other));
  EXPECT_FALSE(a.isEqual(&noId));
  // Two absent ids match each other, even though the names differ.
  EXPECT_TRUE(noId.isEqual(&alsoNoId));
  EXPECT_FALSE(a.isEqual(nullptr));
  // The hash is that of the id text, with nothing mixed in.
  EXPECT_EQ(a.hash(), RecordFields::hash(std::string("a1")));
  EXPECT_EQ(a.description(), "Depot");
  EXPECT_EQ(noId.description(), "(null)");
}

}  // namespace
}  // namespace klaxo
