/*
 * Escapes and unescapes URL text byte by byte and splits form text into pairs. parseQuery cuts at
 * '&' and '=' before it calls percentDecode, so an escaped separator stays inside its name or
 * value. One bad escape gives no result at all instead of a partial one.
 */
#include "base/UrlEncoding.h"

namespace klaxo {

namespace {

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// RFC 3986: pchar = unreserved / pct-encoded / sub-delims / ":" / "@"
bool isPathCharacter(unsigned char c) {
  return isUnreserved(c) || std::string_view("!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string percentEncode(std::string_view text, UrlPart part) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Read as unsigned, so that a byte such as 0xE9 indexes kHex with 14 and 9, giving "%E9", and
  // not with a negative number.
  for (unsigned char c : text) {
    const bool keep = part == UrlPart::PathSegment ? isPathCharacter(c) : isUnreserved(c);
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
  auto hexValue = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Both digits must exist: "%4" is refused, while "%41" gives 4 * 16 + 1 = 65, the letter A.
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      // Decoded bytes are not looked at again, so "%2B" stays a plus even when plusIsSpace is set.
      out += plusIsSpace && c == '+' ? ' ' : c;
    }
  }
  return out;
}

std::optional<std::vector<std::pair<std::string, std::string>>> parseQuery(std::string_view text,
                                                                           std::size_t maxFields) {
  std::vector<std::pair<std::string, std::string>> fields;
  while (!text.empty()) {
    const auto end = text.find('&');
    const auto field = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (field.empty()) continue;
    // Empty fields were skipped above and do not count: with maxFields 2, "a&&b" passes and
    // "a&b&c" does not.
    if (fields.size() == maxFields) return std::nullopt;
    // Only the first '=' separates: "a=b=c" gives "a" and "b=c".
    const auto equals = field.find('=');
    auto name = percentDecode(field.substr(0, equals), true);
    auto value = percentDecode(equals == std::string_view::npos ? std::string_view() : field.substr(equals + 1), true);
    if (!name || !value) return std::nullopt;
    fields.emplace_back(std::move(*name), std::move(*value));
  }
  return fields;
}

}  // namespace klaxo
