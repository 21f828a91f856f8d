/*
 * Encrypts or decrypts AES-256-CBC data on one OpenSSL cipher context, which the object owns and
 * which carries the chaining state and any partial block from call to call. make() fixes
 * direction, key and IV; update() calls follow in data order, and finish() closes the stream. The
 * appending update() grows the string and hands its tail to the span form, which does the cipher
 * work.
 */
#include "base/crypto/AesCbc.h"

#include <openssl/evp.h>

#include <climits>

namespace klaxo::crypto {
namespace {

struct CipherContextDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// EVP takes int lengths: feed it in slices well below that.
constexpr std::size_t kSlice = std::size_t{1} << 30;

}  // namespace

struct AesCbc::Context {
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> handle{EVP_CIPHER_CTX_new()};
};

AesCbc::AesCbc(std::unique_ptr<Context> context) : context_(std::move(context)) {}
AesCbc::~AesCbc() = default;
AesCbc::AesCbc(AesCbc&&) noexcept = default;
AesCbc& AesCbc::operator=(AesCbc&&) noexcept = default;

std::optional<AesCbc> AesCbc::make(Direction direction, const KeyAndIv& keyAndIv) {
  // OpenSSL reads the key and IV through bare pointers with no length, so both sizes must be right
  // before it is called.
  if (keyAndIv.key.size() != 32 || keyAndIv.iv.size() != 16) return std::nullopt;
  auto context = std::make_unique<Context>();
  if (!context->handle) return std::nullopt;
  const int encrypt = direction == Direction::Encrypt ? 1 : 0;
  if (EVP_CipherInit_ex(context->handle.get(), EVP_aes_256_cbc(), nullptr,
                        reinterpret_cast<const unsigned char*>(keyAndIv.key.data()),
                        reinterpret_cast<const unsigned char*>(keyAndIv.iv.data()), encrypt) != 1) {
    return std::nullopt;
  }
  return AesCbc(std::move(context));
}

bool AesCbc::update(std::string_view input, std::string& output) {
  const std::size_t start = output.size();
  // The extra block leaves room for bytes held back earlier: when encrypting 10 bytes and then 10
  // more, the first call writes 0 bytes and the second 16.
  output.resize(start + input.size() + kBlockSize);
  const auto written = update(input, std::span<char>(output).subspan(start));
  // Drops the unused headroom; after a failure the 0 cuts the string back to what it held on
  // entry.
  output.resize(start + written.value_or(0));
  return written.has_value();
}

std::optional<std::size_t> AesCbc::update(std::string_view input, std::span<char> output) {
  if (output.size() < input.size() + kBlockSize) return std::nullopt;
  std::size_t total = 0;
  while (!input.empty()) {
    const auto slice = input.substr(0, kSlice);
    int written = 0;
    if (EVP_CipherUpdate(context_->handle.get(), reinterpret_cast<unsigned char*>(output.data() + total), &written,
                         reinterpret_cast<const unsigned char*>(slice.data()), static_cast<int>(slice.size())) != 1) {
      return std::nullopt;
    }
    total += static_cast<std::size_t>(written);
    input.remove_prefix(slice.size());
  }
  return total;
}

bool AesCbc::finish(std::string& output) {
  const std::size_t start = output.size();
  // Encrypting fills the whole block, even after input that is a multiple of 16; decrypting leaves
  // 0 to 15 bytes of it.
  output.resize(start + kBlockSize);
  int written = 0;
  if (EVP_CipherFinal_ex(context_->handle.get(), reinterpret_cast<unsigned char*>(output.data() + start), &written) !=
      1) {
    output.resize(start);
    return false;
  }
  output.resize(start + static_cast<std::size_t>(written));
  return true;
}

}  // namespace klaxo::crypto
