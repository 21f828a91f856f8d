#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "pembra/Rest/Mapping/MappedRecord.h"
#include "pembra/Rest/Mapping/ValueTransformer.h"

namespace klaxo {

// The properties of the mapped records by name, so that mappings can name
// them as the server's JSON keys do.
//
// Property kinds and the values they take:
// - text (NSString): a JSON text; null makes it absent;
// - flag (NSNumber): a JSON boolean or number (non-zero is true); null is false;
// - floating point (NSNumber): a JSON number; null is 0;
// - 32-bit integer (NSNumber): a JSON number, a fraction truncated toward
//   zero and values beyond the range clamped to it; null is 0;
// - unsigned 64-bit integer (NSNumber): a JSON number (negative fractions
//   give 0); null is 0;
// - date (NSDate): a date; null makes it absent.
// A value of another kind leaves the property unchanged.
class RecordProperties {
 public:
  RecordProperties() = delete;

  // The class of the record's property; none when it has no such property.
  static std::optional<ValueClass> valueClass(const MappedRecord& record, std::string_view property);
  // False when the record has no such property or the value does not fit it.
  static bool setValue(const MappedRecord& record, std::string_view property, const Value& value);
  // The property as JSON: an absent text or date is null, a date is written
  // as an ISO 8601 time stamp. None when there is no such property.
  static std::optional<nlohmann::json> value(const MappedRecord& record, std::string_view property);
  // Fills a relationship: `data` of PagedResult (areas of interest and
  // domains) and `domain` of TransientSession (the first domain, or none).
  // Records of other classes are skipped. False when there is no such
  // relationship.
  static bool setRelationship(const MappedRecord& record, std::string_view property,
                              const std::vector<MappedRecord>& records);
};

}  // namespace klaxo
