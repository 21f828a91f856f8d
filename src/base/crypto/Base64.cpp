/*
 * Converts between bytes and Base64 text with OpenSSL's block functions, adding the input checks
 * and length corrections that those leave to the caller. The URL form is the standard encoding
 * rewritten afterwards.
 */
#include "base/crypto/Base64.h"

#include <openssl/evp.h>

#include <climits>

namespace klaxo::crypto {

std::string base64Encode(std::string_view bytes) {
  std::string text;
  // EVP_EncodeBlock takes an int length: encode in slices that are a
  // multiple of 3 bytes, so they join without padding in between.
  constexpr std::size_t kSlice = 3 * 1024 * 1024;
  for (std::size_t at = 0; at < bytes.size(); at += kSlice) {
    const auto slice = bytes.substr(at, kSlice);
    // Four characters for each started group of 3 bytes, plus the NUL that EVP_EncodeBlock writes:
    // 4 bytes need 4 * 2 + 1 = 9. The returned length leaves the NUL out.
    std::string encoded(4 * ((slice.size() + 2) / 3) + 1, '\0');
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                        reinterpret_cast<const unsigned char*>(slice.data()), static_cast<int>(slice.size()));
    text.append(encoded.data(), static_cast<std::size_t>(length));
  }
  return text;
}

std::string base64UrlEncode(std::string_view bytes) {
  auto text = base64Encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

std::optional<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0 || text.size() > INT_MAX) return std::nullopt;
  // EVP_DecodeBlock tolerates white space around the text, so the alphabet is checked here first.
  for (char c : text) {
    const bool valid =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
    if (!valid) return std::nullopt;
  }
  const auto padding = text.find('=');
  // "=" may only fill the last one or two places: "A=BC" fails the first test, "AB=C" the second.
  if (padding != std::string_view::npos &&
      (padding + 2 < text.size() || text.find_first_not_of('=', padding) != std::string_view::npos)) {
    return std::nullopt;
  }
  std::string bytes(text.size() / 4 * 3 + 1, '\0');
  const int length =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (length < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes.
  const std::size_t padded = padding == std::string_view::npos ? 0 : text.size() - padding;
  // "TQ==" decodes to a length of 3 with 2 padded places, which leaves the single byte "M".
  bytes.resize(static_cast<std::size_t>(length) - padded);
  return bytes;
}

}  // namespace klaxo::crypto
