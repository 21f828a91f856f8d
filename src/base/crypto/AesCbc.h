#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/crypto/SaltedKey.h"

namespace klaxo::crypto {

// AES-256-CBC with PKCS #7 padding over data that arrives in pieces: the
// output of all update() calls and finish() joined is the same as one pass
// over the whole input, and memory stays at one piece.
class AesCbc {
 public:
  enum class Direction { Encrypt, Decrypt };
  static constexpr std::size_t kBlockSize = 16;

  // None when the cipher cannot be set up (a key or IV of the wrong size).
  static std::optional<AesCbc> make(Direction direction, const KeyAndIv& keyAndIv);

  ~AesCbc();
  AesCbc(AesCbc&&) noexcept;
  AesCbc& operator=(AesCbc&&) noexcept;

  // Appends the output for `input` to `output`; false when the cipher fails.
  bool update(std::string_view input, std::string& output);
  // Writes the output for `input` to the front of `output` and returns its
  // length; none when the cipher fails or `output` holds fewer than
  // input.size() + kBlockSize bytes. Unlike the appending form it never
  // fills memory it then overwrites, which counts on large pieces.
  std::optional<std::size_t> update(std::string_view input, std::span<char> output);
  // Appends the last block (encrypting: the padding; decrypting: checks and
  // strips it); false when it fails, for instance on a bad padding.
  bool finish(std::string& output);

 private:
  struct Context;
  explicit AesCbc(std::unique_ptr<Context> context);
  std::unique_ptr<Context> context_;
};

}  // namespace klaxo::crypto
