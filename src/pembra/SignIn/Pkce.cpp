/*
 * Makes the random values of a sign-in: the proof key's verifier with its S256 challenge, and the
 * state. Each comes from 32 secure random bytes, and a failing generator or digest yields none
 * instead of a weaker value.
 */
#include "pembra/SignIn/Pkce.h"

#include "base/crypto/Base64.h"
#include "base/crypto/Digest.h"
#include "base/crypto/SecureRandom.h"

namespace klaxo::signin {
namespace {

std::optional<std::string> randomText() {
  auto bytes = crypto::secureRandomBytes(32);
  if (!bytes) return std::nullopt;
  auto text = crypto::base64UrlEncode(*bytes);
  // Wipes the raw bytes only; the returned text is the caller's to wipe.
  crypto::cleanse(*bytes);
  return text;
}

}  // namespace

std::optional<std::string> s256Challenge(std::string_view verifier) {
  // Hashes the verifier's text, not the bytes behind it, since the text is what the server
  // receives.
  auto digest = crypto::sha256(verifier);
  if (!digest) return std::nullopt;
  return crypto::base64UrlEncode(*digest);
}

std::optional<ProofKey> makeProofKey() {
  auto verifier = randomText();
  if (!verifier) return std::nullopt;
  auto challenge = s256Challenge(*verifier);
  if (!challenge) return std::nullopt;
  return ProofKey{.verifier = std::move(*verifier), .challenge = std::move(*challenge)};
}

std::optional<std::string> makeState() { return randomText(); }

}  // namespace klaxo::signin
