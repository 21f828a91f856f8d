#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace klaxo::crypto {

// Bytes, or the reason there are none.
struct CryptoFailure {
  std::string description;
};
using CryptoBytes = std::variant<std::string, CryptoFailure>;

// Longest key text accepted, in bytes: far above any RSA key in PEM form.
inline constexpr std::size_t kMaxPemLength = std::size_t{64} * 1024;

// Encrypts `plain` with the RSA public key in PEM form (SubjectPublicKeyInfo
// "PUBLIC KEY" or PKCS #1 "RSA PUBLIC KEY") using RSAES-PKCS1-v1_5 padding.
// The result is as long as the key's modulus. Fails for a text that is not
// such a key, a key of another kind, or a message too long for the key.
CryptoBytes rsaPkcs1Encrypt(std::string_view publicKeyPem, std::string_view plain);

// The reverse, with the private key in PEM form (PKCS #8 or PKCS #1,
// unencrypted). For the support team's tools and tests.
CryptoBytes rsaPkcs1Decrypt(std::string_view privateKeyPem, std::string_view encrypted);

}  // namespace klaxo::crypto
