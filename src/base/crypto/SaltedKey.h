#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace klaxo::crypto {

// An AES-256 key and CBC initialisation vector.
struct KeyAndIv {
  std::string key;  // 32 bytes
  std::string iv;   // 16 bytes

  // Overwrites both before they are dropped.
  ~KeyAndIv();
};

// The key and IV the OpenSSL `enc` command derives from a pass phrase and an
// 8-byte salt with `-md sha256` (EVP_BytesToKey, one round, no PBKDF2):
// D1 = SHA-256(pass phrase + salt), D2 = SHA-256(D1 + pass phrase + salt);
// the key is D1, the IV the first 16 bytes of D2. Written out here because
// the support team's tools depend on these exact bytes. None when the digest
// fails.
std::optional<KeyAndIv> deriveKeyAndIv(std::string_view passPhrase, std::string_view salt);

}  // namespace klaxo::crypto
