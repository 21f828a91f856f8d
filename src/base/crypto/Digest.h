#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Digests fail only when the library cannot get memory; they report that as
// none rather than a digest of nothing.
namespace klaxo::crypto {

// The 32-byte SHA-256 digest of the bytes.
std::optional<std::string> sha256(std::string_view bytes);
// The 64-byte SHA-512 digest of the bytes.
std::optional<std::string> sha512(std::string_view bytes);
// Each byte as two lowercase hexadecimal digits, no separators.
std::string lowercaseHex(std::string_view bytes);

// SHA-512 over data that arrives in pieces: the same digest as sha512() of
// the pieces joined, without holding them all.
class Sha512Stream {
 public:
  Sha512Stream();
  ~Sha512Stream();
  Sha512Stream(const Sha512Stream&) = delete;
  Sha512Stream& operator=(const Sha512Stream&) = delete;

  void update(std::string_view bytes);
  // The 64-byte digest; the stream is spent afterwards.
  std::optional<std::string> finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
  bool failed_ = false;
};

}  // namespace klaxo::crypto
