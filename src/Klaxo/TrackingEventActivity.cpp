#include "Klaxo/TrackingEventActivity.h"

#include <cmath>
#include <functional>

#include "base/Text.h"

namespace klaxo {
namespace {

std::uint64_t textHash(const std::optional<std::string>& text) { return text ? std::hash<std::string>{}(*text) : 0; }

// A double converted to an unsigned 64-bit integer: truncated toward zero, a
// negative value wrapping modulo 2^64. Values beyond 64 bits (and NaN) are
// reduced modulo 2^64 as well, so the conversion is always defined.
std::uint64_t wrapped(double value) {
  if (!std::isfinite(value)) return 0;
  const double truncated = std::trunc(value);
  const double modulus = 18446744073709551616.0;  // 2^64
  double reduced = std::fmod(truncated, modulus);
  if (reduced < 0) reduced += modulus;
  if (reduced >= modulus) return 0;
  return static_cast<std::uint64_t>(reduced);
}

}  // namespace

bool TrackingEventActivity::isEqualToActivity(const TrackingEventActivity* other) const {
  if (other == this) return true;
  if (!other) return false;
  return hash() == other->hash();
}

std::uint64_t TrackingEventActivity::hash() const {
  std::uint64_t result = textHash(trackingEventId);
  result = 31 * result + textHash(state);
  result = wrapped(static_cast<double>(31 * result) + lat);
  result = wrapped(static_cast<double>(31 * result) + lng);
  return result;
}

std::string TrackingEventActivity::description() const {
  return text::orNull(trackingEventId) + " (" + text::orNull(state) + ") " + text::fixed(lat, 3) + "," +
         text::fixed(lng, 3);
}

}  // namespace klaxo
