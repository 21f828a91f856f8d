/*
 * Computes SHA-256 and SHA-512 digests through OpenSSL, in one call or, for SHA-512, over a
 * stream, and writes bytes as hexadecimal. The stream keeps one digest context and one flag that
 * stands for both failed and finished: once it is set, update() does nothing and finish() returns
 * none.
 */
#include "base/crypto/Digest.h"

#include <openssl/evp.h>

namespace klaxo::crypto {
namespace {

struct MdContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using MdContextHandle = std::unique_ptr<EVP_MD_CTX, MdContextDeleter>;

std::optional<std::string> digestOf(const EVP_MD* type, std::string_view bytes) {
  std::string digest(static_cast<std::size_t>(EVP_MD_get_size(type)), '\0');
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(digest.data()), &length, type, nullptr) !=
      1) {
    return std::nullopt;
  }
  digest.resize(length);
  return digest;
}

}  // namespace

std::optional<std::string> sha256(std::string_view bytes) { return digestOf(EVP_sha256(), bytes); }
std::optional<std::string> sha512(std::string_view bytes) { return digestOf(EVP_sha512(), bytes); }

std::string lowercaseHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    // The high half comes first, so 0xAF gives "af". The unsigned loop variable keeps the index
    // within 0 to 15 for bytes from 0x80 up.
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

struct Sha512Stream::Context {
  MdContextHandle handle{EVP_MD_CTX_new()};
};

Sha512Stream::Sha512Stream() : context_(std::make_unique<Context>()) {
  // A failed setup is only recorded here; the caller learns of it from finish().
  failed_ = !context_->handle || EVP_DigestInit_ex(context_->handle.get(), EVP_sha512(), nullptr) != 1;
}
Sha512Stream::~Sha512Stream() = default;

void Sha512Stream::update(std::string_view bytes) {
  if (failed_) return;
  failed_ = EVP_DigestUpdate(context_->handle.get(), bytes.data(), bytes.size()) != 1;
}

std::optional<std::string> Sha512Stream::finish() {
  if (failed_) return std::nullopt;
  // Set before the digest is finalised, because a finalised context takes no more data without a
  // new init; a second finish() therefore returns none.
  failed_ = true;  // spent
  std::string digest(64, '\0');
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_->handle.get(), reinterpret_cast<unsigned char*>(digest.data()), &length) != 1) {
    return std::nullopt;
  }
  digest.resize(length);
  return digest;
}

}  // namespace klaxo::crypto
