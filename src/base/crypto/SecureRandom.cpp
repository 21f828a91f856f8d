/*
 * Wraps OpenSSL's random generator, memory wiping and per-thread cleanup, and builds UUID texts
 * from the random bytes.
 */
#include "base/crypto/SecureRandom.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <climits>
#include <cstdio>

namespace klaxo::crypto {

std::optional<std::string> secureRandomBytes(std::size_t count) {
  std::string bytes(count, '\0');
  if (count > INT_MAX) return std::nullopt;
  if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    return std::nullopt;
  }
  return bytes;
}

std::optional<std::string> randomUuidText() {
  auto bytes = secureRandomBytes(16);
  if (!bytes) return std::nullopt;
  auto& b = *bytes;
  // The low four bits stay random: 0xAB becomes 0x4B.
  b[6] = static_cast<char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string text;
  text.reserve(36);
  char pair[3];
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Hyphens before these bytes give groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    // Without the cast a negative char would widen, and 0xAB would format as FFFFFFAB.
    std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(b[i]));
    text += pair;
  }
  return text;
}

void cleanse(std::string& secret) {
  // Unlike a plain memset, this write is not optimised away; the string keeps its length.
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
}

void releaseThreadState() { OPENSSL_thread_stop(); }

}  // namespace klaxo::crypto
