/*
 * Derives an AES-256 key and a CBC IV from a pass phrase and a salt with two chained SHA-256
 * digests.
 */
#include "base/crypto/SaltedKey.h"

#include "base/crypto/Digest.h"
#include "base/crypto/SecureRandom.h"

namespace klaxo::crypto {

KeyAndIv::~KeyAndIv() {
  cleanse(key);
  cleanse(iv);
}

std::optional<KeyAndIv> deriveKeyAndIv(std::string_view passPhrase, std::string_view salt) {
  std::string material(passPhrase);
  material.append(salt);
  auto first = sha256(material);
  std::string chained = first ? *first + material : std::string();
  auto second = first ? sha256(chained) : std::nullopt;
  cleanse(material);
  cleanse(chained);
  if (!first || !second) return std::nullopt;
  KeyAndIv derived;
  derived.key = *first;
  derived.iv = second->substr(0, 16);
  cleanse(*first);
  cleanse(*second);
  // The declared destructor leaves KeyAndIv without a move, so this copies, and `derived` then
  // wipes its own strings.
  return derived;
}

}  // namespace klaxo::crypto
