#include "base/JsonEscapes.h"

#include <cstdint>

namespace klaxo::json {
namespace {

constexpr std::string_view kReplacement = "\\uFFFD";

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape starting at at, or none.
std::optional<std::uint16_t> unicodeEscapeAt(std::string_view text, std::size_t at) {
  if (text.size() - at < 6 || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  std::uint16_t unit = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    const int digit = hexDigit(text[k]);
    if (digit < 0) return std::nullopt;
    unit = static_cast<std::uint16_t>(unit * 16 + digit);
  }
  return unit;
}

bool isHigh(std::uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLow(std::uint16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::optional<std::string> withLoneSurrogatesReplaced(std::string_view jsonText) {
  // Nearly every line has no escape of this kind at all.
  if (jsonText.find("\\u") == std::string_view::npos) return std::nullopt;
  std::optional<std::string> repaired;
  auto replaceAt = [&](std::size_t at) {
    if (!repaired) repaired.emplace(jsonText);
    repaired->replace(at, kReplacement.size(), kReplacement);
  };
  bool inString = false;
  for (std::size_t i = 0; i < jsonText.size();) {
    const char c = jsonText[i];
    if (!inString) {
      inString = c == '"';
      ++i;
    } else if (c == '"') {
      inString = false;
      ++i;
    } else if (c != '\\') {
      ++i;
    } else if (auto unit = unicodeEscapeAt(jsonText, i)) {
      if (isHigh(*unit)) {
        auto next = unicodeEscapeAt(jsonText, i + 6);
        if (next && isLow(*next)) {
          i += 12;  // a proper pair
          continue;
        }
        replaceAt(i);
      } else if (isLow(*unit)) {
        replaceAt(i);
      }
      i += 6;
    } else {
      i += 2;  // any other escape, an escaped backslash or quote among them
    }
  }
  return repaired;
}

}  // namespace klaxo::json
