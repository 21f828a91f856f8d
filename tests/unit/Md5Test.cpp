/*
 * Known digests are checked for one-shot hashing, empty input included, and for text split over
 * two update calls, which must hash like the joined text.
 */
#include <gtest/gtest.h>

#include "base/crypto/Md5.h"

namespace klaxo::testing {
namespace {

TEST(Md5Test, MatchesTheDigestsOfRfc1321) {
  EXPECT_EQ(crypto::md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(crypto::md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  crypto::Md5 pieces;
  pieces.update("message ");
  pieces.update("digest");
  EXPECT_EQ(pieces.finishHex(), "f96b697d7cb7938d525a2f31aaf161d0");
}

}  // namespace
}  // namespace klaxo::testing
