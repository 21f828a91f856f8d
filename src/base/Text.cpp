/*
 * Builds new strings from views, working on bytes and without the locale in its case handling:
 * only A to Z change, and the bytes of other UTF-8 letters pass through. The number formatters
 * write to a stack buffer and copy the result out.
 */
#include "base/Text.h"

#include <algorithm>
#include <cstdio>

namespace klaxo::text {

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  while (true) {
    const auto end = text.find(separator);
    // Without a further separator, substr takes the rest, so the last piece is added even when
    // empty.
    pieces.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) return pieces;
    text.remove_prefix(end + 1);
  }
}

namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // The four-iterator form also compares lengths: "ab" does not equal "abc".
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

std::string lowercase(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), lowerAscii);
  return lower;
}

bool containsOnly(std::string_view text, std::string_view characters) {
  return text.find_first_not_of(characters) == std::string_view::npos;
}

std::string shortened(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  return std::string(text.substr(0, limit)) + "...";
}

std::string orNull(const std::optional<std::string>& text) { return text ? *text : std::string("(null)"); }

std::string shortestDecimal(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string decimal(buffer, result.ptr);
  // An exponent, "inf" or "nan" contains one of these letters and stays as it is; "250" has none
  // and gains ".0".
  if (decimal.find_first_of(".eni") == std::string::npos) decimal += ".0";
  return decimal;
}

}  // namespace klaxo::text

namespace klaxo::text {

std::string fixed(double value, int decimals) {
  // The largest double has 309 integer digits; the sign, the point and up
  // to 17 decimals fit beside them.
  char buffer[340];
  // The clamp keeps the output within the buffer: 20 decimals become 17, and -1 becomes 0.
  const int length = std::snprintf(buffer, sizeof buffer, "%.*f", std::clamp(decimals, 0, 17), value);
  return std::string(buffer, static_cast<std::size_t>(std::max(length, 0)));
}

}  // namespace klaxo::text
