/*
 * Derives S256 code challenges from PKCE verifiers and checks the form of a verifier; the two
 * functions do not call each other, so s256Challenge accepts text of any form.
 */
#include "Pkce.h"

#include <openssl/sha.h>

#include <algorithm>

#include "HttpHelpers.h"

namespace klaxo::devserver {

std::string s256Challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  // The 32 digest bytes give 44 base64 characters with one "=" at the end, so 43 remain after
  // trimming.
  auto text = base64Encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
  while (!text.empty() && text.back() == '=') text.pop_back();
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  return text;
}

bool isWellFormedVerifier(std::string_view verifier) {
  return verifier.size() >= 43 && verifier.size() <= 128 &&
         std::all_of(verifier.begin(), verifier.end(), [](unsigned char c) {
           return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~';
         });
}

}  // namespace klaxo::devserver
