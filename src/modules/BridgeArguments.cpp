/*
 * Reads single arguments out of the JSON object that a script passes to a bridge method. Absent
 * and null values get a default; a value of the wrong kind ends in an exception, either a
 * BridgeFailure with a reason or the JSON library's own type error. The expiry reader branches on
 * the JSON kind, and each branch yields a value within 64 bits or refuses.
 */
#include "modules/BridgeArguments.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "base/JsonReaders.h"
#include "modules/BridgeFailure.h"

namespace klaxo::BridgeArguments {
namespace {

[[noreturn]] void refuseExpiry(const std::string& why) {
  throw BridgeFailure("NSInvalidArgumentException", "\"expiresAt\" " + why + ".");
}

// A fractional number of milliseconds, truncated; refused outside 64 bits.
std::int64_t wholeMilliseconds(double value) {
  // 2^63 is exact as a double; every double below it converts safely.
  constexpr double kLimit = 9223372036854775808.0;
  // Must come before the cast, which is undefined for a double out of range. The range is half
  // open: -2^63 fits and 2^63 does not. The cast drops the fraction, so -1.9 gives -1.
  if (!std::isfinite(value) || value < -kLimit || value >= kLimit) refuseExpiry("lies outside 64 bits");
  return static_cast<std::int64_t>(value);
}

// A text that is a number as a whole: an integer, or a decimal or exponent form.
std::int64_t millisecondsFromText(const std::string& text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  std::int64_t whole = 0;
  // Tried as an integer first to keep every digit: as a double, "9007199254740993" would become
  // 9007199254740992.
  auto [wholeEnd, wholeError] = std::from_chars(begin, end, whole);
  if (wholeError == std::errc::result_out_of_range) refuseExpiry("lies outside 64 bits");
  // "1.5e3" stops at the point with 1 read, so it goes on to the double form and gives 1500.
  if (wholeError == std::errc() && wholeEnd == end) return whole;
  double number = 0;
  auto [numberEnd, numberError] = std::from_chars(begin, end, number);
  if (numberError == std::errc::result_out_of_range) refuseExpiry("lies outside 64 bits");
  // Empty text, a leading space or plus sign, and trailing characters end here. "inf" and "nan" do
  // parse, and wholeMilliseconds() refuses them.
  if (numberError != std::errc() || numberEnd != end) refuseExpiry("is a text but not a number");
  return wholeMilliseconds(number);
}

}  // namespace

std::optional<std::string> optionalText(const nlohmann::json& object, const char* key) {
  // On a value that is not an object, find() returns end(), so that reads as absent too.
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::nullopt;
  return found->get<std::string>();  // another type fails the guarded method
}

bool flag(const nlohmann::json& object, const char* key) {
  const auto* found = json::member(object, key);
  if (!found) return false;
  auto value = json::flag(*found);
  if (!value) {
    throw BridgeFailure("NSInvalidArgumentException",
                        std::string("\"") + key + "\" is neither a flag, a number nor a text.");
  }
  return *value;
}

std::int64_t expiresAtArgument(const nlohmann::json& context) {
  auto found = context.find("expiresAt");
  if (found == context.end() || found->is_null()) return 0;
  // Must precede the is_number_integer() test, which also holds for unsigned values; there, 2^63
  // would turn negative.
  if (found->is_number_unsigned()) {
    auto value = found->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      refuseExpiry("lies outside 64 bits");
    }
    return static_cast<std::int64_t>(value);
  }
  if (found->is_number_integer()) return found->get<std::int64_t>();
  if (found->is_number_float()) return wholeMilliseconds(found->get<double>());
  if (found->is_string()) return millisecondsFromText(found->get<std::string>());
  refuseExpiry("is neither a number nor a numeric text");
}

}  // namespace klaxo::BridgeArguments
