#pragma once

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

// Small text helpers shared by the engine, the records, the preferences and
// the store adapters.
namespace klaxo::text {

// Every piece between separators, empty ones kept: "" is {""}, "a," is {"a", ""}.
std::vector<std::string> split(std::string_view text, char separator);

// The texts format makes of the items, with separator between them.
template <typename Range, typename Format>
std::string join(const Range& items, std::string_view separator, Format format) {
  std::string joined;
  bool first = true;
  for (const auto& item : items) {
    if (!first) joined += separator;
    joined += format(item);
    first = false;
  }
  return joined;
}

// The pieces with separator between them.
template <typename Range>
std::string join(const Range& pieces, std::string_view separator) {
  return join(
      pieces, separator, [](const auto& piece) -> const auto& { return piece; });
}

// Whether every character of text is one of characters (true for "").
// Callers name their own blank set: the stored lists differ in what counts.
bool containsOnly(std::string_view text, std::string_view characters);

// Whether a and b are the same text when ASCII letters are compared without
// regard to case (header names, URL schemes, flag words); independent of the
// locale.
bool equalsIgnoringCase(std::string_view a, std::string_view b);
// The text with its ASCII letters in lower case.
std::string lowercase(std::string_view text);

// The text cut to limit characters, with "..." added when it was cut.
std::string shortened(std::string_view text, std::size_t limit = 200);

// The text, or "(null)" for none, as the platform prints a missing text.
std::string orNull(const std::optional<std::string>& text);

// The shortest decimal form that reads back to the same double, with at
// least one fractional digit (250 is written 250.0).
std::string shortestDecimal(double value);

// The value with that many decimals, rounded, as printf's "%.*f" writes it.
std::string fixed(double value, int decimals);

// The whole field as a number, read as in the C locale: an optional sign but
// no white space; none for anything else, and for an infinite or NaN value.
// failure, when given, receives from_chars' error (result_out_of_range tells
// a number too large apart from an unreadable one).
template <typename Number>
std::optional<Number> parseWhole(std::string_view field, std::errc* failure = nullptr) {
  if (!field.empty() && field.front() == '+') {
    field.remove_prefix(1);
    if (!field.empty() && (field.front() == '+' || field.front() == '-')) return std::nullopt;
  }
  if (field.empty()) return std::nullopt;
  Number value{};
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (failure) *failure = error;
  if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
  if constexpr (std::is_floating_point_v<Number>) {
    if (!std::isfinite(value)) return std::nullopt;
  }
  return value;
}

}  // namespace klaxo::text
