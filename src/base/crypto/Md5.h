#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace klaxo::crypto {

// An MD5 digest (RFC 1321) fed in pieces, so that a long text never has to
// be held whole. Used for checksums the server compares, not for security.
class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  void update(std::string_view bytes);
  // The digest as 32 lowercase hexadecimal digits; the object is spent.
  std::string finishHex();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// The MD5 digest of bytes as 32 lowercase hexadecimal digits.
std::string md5Hex(std::string_view bytes);

}  // namespace klaxo::crypto
