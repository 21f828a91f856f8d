#include "records/UserLocation.h"

#include <fmt/format.h>

#include <cmath>

#include "records/RecordFields.h"

namespace klaxo {
namespace {

// Converts a floating-point sum back to the hash's unsigned integer:
// truncation toward zero, a negative value wrapping modulo 2^64. Sums at or
// above 2^64 have no defined conversion; we wrap them modulo 2^64 as well, and
// a NaN or infinite sum (a location with such a coordinate) hashes to 0.
std::uint64_t wrapToUnsigned(double sum) {
  if (!std::isfinite(sum)) return 0;
  constexpr double kTwoTo64 = 18446744073709551616.0;
  const double truncated = std::trunc(sum);
  const auto magnitude = static_cast<std::uint64_t>(std::fmod(std::fabs(truncated), kTwoTo64));
  return truncated < 0 ? std::uint64_t{0} - magnitude : magnitude;
}

}  // namespace

bool UserLocation::isEqual(const UserLocation* other) const {
  if (other == this) return true;
  if (other == nullptr) return false;
  return isEqualToLocation(other);
}

bool UserLocation::isEqualToLocation(const UserLocation* other) const {
  if (other == this) return true;
  if (other == nullptr) return false;
  return RecordFields::equal(id, other->id) && RecordFields::equal(name, other->name) &&
         RecordFields::equal(descr, other->descr) && latitude == other->latitude && longitude == other->longitude;
}

std::uint64_t UserLocation::hash() const {
  std::uint64_t value = RecordFields::hash(id);
  value = value * 31 + RecordFields::hash(name);
  value = value * 31 + RecordFields::hash(descr);
  value = wrapToUnsigned(static_cast<double>(value * 31) + latitude);
  return wrapToUnsigned(static_cast<double>(value * 31) + longitude);
}

std::string UserLocation::description() const {
  return fmt::format("id={}, name={}, disabled={}, descr={}, lat={:2.6f}, lon={:3.6f}", RecordFields::describe(id),
                     RecordFields::describe(name), disabled ? 1 : 0, RecordFields::describe(descr), latitude,
                     longitude);
}

}  // namespace klaxo
