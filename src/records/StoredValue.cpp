#include "records/StoredValue.h"

#include <chrono>
#include <cmath>
#include <limits>

namespace klaxo {

std::optional<double> StoredValue::number(const nlohmann::json& value) {
  if (!value.is_number()) return std::nullopt;
  const double number = value.get<double>();
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

std::optional<std::int32_t> StoredValue::int32(const nlohmann::json& value) {
  using Limits = std::numeric_limits<std::int32_t>;
  if (value.is_number_unsigned()) {
    const auto whole = value.get<std::uint64_t>();
    if (whole > static_cast<std::uint64_t>(Limits::max())) return std::nullopt;
    return static_cast<std::int32_t>(whole);
  }
  if (value.is_number_integer()) {
    const auto whole = value.get<std::int64_t>();
    if (whole < Limits::min() || whole > Limits::max()) return std::nullopt;
    return static_cast<std::int32_t>(whole);
  }
  // Compared in double before converting: converting a double the integer
  // cannot hold is undefined.
  const auto number = StoredValue::number(value);
  if (!number || std::trunc(*number) != *number || *number < Limits::min() || *number > Limits::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*number);
}

// Dates are stored as seconds since 1970 in a double, which resolves about a
// tenth of a microsecond at today's dates; they keep whole microseconds, so a
// date comes back exactly as it was set, to the microsecond.
std::optional<WallTime> StoredValue::date(const nlohmann::json& value) {
  const auto seconds = number(value);
  if (!seconds) return std::nullopt;
  // The clock's range in microseconds, a little inside so that rounding
  // cannot step past it.
  constexpr auto kLimit = std::chrono::duration_cast<std::chrono::microseconds>(WallTime::duration::max()).count() - 1;
  const double microseconds = std::round(*seconds * 1e6);
  if (!(std::abs(microseconds) < static_cast<double>(kLimit))) return std::nullopt;
  const std::chrono::microseconds whole(static_cast<std::int64_t>(microseconds));
  return WallTime(std::chrono::duration_cast<WallTime::duration>(whole));
}

}  // namespace klaxo
