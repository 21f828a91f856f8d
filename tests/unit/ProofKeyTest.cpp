/*
 * Pins the challenge derivation to a published vector, then runs freshly generated keys through
 * the same derivation, and checks the Base64 form on its own.
 */
#include <gtest/gtest.h>

#include "base/crypto/Base64.h"
#include "pembra/SignIn/Pkce.h"

namespace klaxo::signin {
namespace {

TEST(ProofKeyTest, TheChallengeOfTheWellKnownExampleVerifier) {
  // The verifier and challenge of RFC 7636, appendix B.
  EXPECT_EQ(s256Challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(ProofKeyTest, FreshKeysAreUnreservedTextsOfTheRightLengthAndDiffer) {
  auto first = makeProofKey();
  auto second = makeProofKey();
  // Both results are dereferenced below, so a failed generation has to end the test here.
  ASSERT_TRUE(first && second);
  // RFC 7636: 43 to 128 characters of [A-Za-z0-9-._~].
  EXPECT_EQ(first->verifier.size(), 43u);
  EXPECT_EQ(first->verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~"),
            std::string::npos);
  EXPECT_EQ(s256Challenge(first->verifier), first->challenge);
  EXPECT_NE(first->verifier, second->verifier);
  EXPECT_NE(makeState(), makeState());
}

TEST(ProofKeyTest, Base64UrlUsesTheUrlAlphabetWithoutPadding) {
  // The bytes fb ff fe split into the 6-bit values 62, 63, 63, 62, so both characters that differ
  // from plain Base64 appear.
  EXPECT_EQ(crypto::base64UrlEncode(std::string("\xfb\xff\xfe", 3)), "-__-");
  EXPECT_EQ(crypto::base64UrlEncode("a"), "YQ");
  EXPECT_EQ(crypto::base64UrlEncode(""), "");
}

}  // namespace
}  // namespace klaxo::signin
