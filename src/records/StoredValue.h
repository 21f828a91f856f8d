#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/Time.h"

namespace klaxo {

// Typed reads of one value of a stored record as the file holds it. The file
// may have been written by anything, so a value the target type cannot hold
// (out of its range, not finite, a fraction where a whole number is needed,
// another JSON type) reads as absent, like a missing value.
class StoredValue {
 public:
  StoredValue() = delete;

  static std::optional<double> number(const nlohmann::json& value);
  static std::optional<std::int32_t> int32(const nlohmann::json& value);
  // Seconds since 1970 kept to whole microseconds; absent past what the
  // clock can hold.
  static std::optional<WallTime> date(const nlohmann::json& value);
};

}  // namespace klaxo
