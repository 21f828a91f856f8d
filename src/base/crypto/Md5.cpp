/*
 * Computes an MD5 digest over pieces of data in an OpenSSL context and returns it as hexadecimal
 * text. A failed setup throws from the constructor, so a constructed object has a context ready
 * for update() calls in data order and then one finishHex().
 */
#include "base/crypto/Md5.h"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>

namespace klaxo::crypto {

struct Md5::Context {
  struct Free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> digest{EVP_MD_CTX_new()};
};

Md5::Md5() : context_(std::make_unique<Context>()) {
  // Only an out-of-memory condition makes these fail.
  if (!context_->digest || EVP_DigestInit_ex(context_->digest.get(), EVP_md5(), nullptr) != 1) {
    throw std::bad_alloc();
  }
}

Md5::~Md5() = default;

void Md5::update(std::string_view bytes) {
  // An empty view may hold a null pointer and would not change the digest, so it is skipped.
  if (!bytes.empty()) EVP_DigestUpdate(context_->digest.get(), bytes.data(), bytes.size());
}

std::string Md5::finishHex() {
  // Sized for the library's largest digest; MD5 sets length to 16, which bounds the loop below.
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_->digest.get(), digest.data(), &length);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * static_cast<std::size_t>(length));
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kDigits[digest[i] >> 4]);
    hex.push_back(kDigits[digest[i] & 0xF]);
  }
  return hex;
}

std::string md5Hex(std::string_view bytes) {
  Md5 md5;
  md5.update(bytes);
  return md5.finishHex();
}

}  // namespace klaxo::crypto
