#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace klaxo::signin {

// A proof key for one authorization code: the verifier stays here, the
// challenge travels with the authorization request, and the token endpoint
// checks the one against the other.
struct ProofKey {
  std::string verifier{};
  std::string challenge{};  // S256
};

// The S256 challenge of a verifier: base64url(SHA-256(verifier)), no padding.
std::optional<std::string> s256Challenge(std::string_view verifier);

// A fresh proof key: 32 random bytes in base64url (43 characters) as the
// verifier. None when the system's generator fails.
std::optional<ProofKey> makeProofKey();

// An unguessable value that binds the browser's answer to this flow
// (base64url of 32 random bytes); none when the generator fails.
std::optional<std::string> makeState();

}  // namespace klaxo::signin
