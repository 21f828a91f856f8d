#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace klaxo {

// One tracking activity in typed form. Equality is decided by the hash alone,
// which leaves out the user and the radius.
class TrackingEventActivity {
 public:
  // Defaults given so that designated initialisers may leave members out.
  std::optional<std::string> trackingEventId{};
  std::optional<std::string> userId{};
  std::optional<std::string> state{};
  double lat = 0;
  double lng = 0;
  std::int32_t radius = 0;

  // True for the same record; false for none; otherwise the hashes decide.
  bool isEqualToActivity(const TrackingEventActivity* other) const;
  bool operator==(const TrackingEventActivity& other) const { return isEqualToActivity(&other); }
  std::uint64_t hash() const;
  // "<id> (<state>) <lat>,<lng>" with three decimals; "(null)" for a missing text.
  std::string description() const;
};

}  // namespace klaxo
