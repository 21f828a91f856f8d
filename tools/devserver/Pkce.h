#pragma once

#include <string>
#include <string_view>

namespace klaxo::devserver {

// base64url(SHA-256(verifier)) without padding: the S256 code challenge.
std::string s256Challenge(std::string_view verifier);

// Whether a code verifier has the form RFC 7636 §4.1 asks for: 43 to 128
// characters of [A-Za-z0-9-._~].
bool isWellFormedVerifier(std::string_view verifier);

}  // namespace klaxo::devserver
