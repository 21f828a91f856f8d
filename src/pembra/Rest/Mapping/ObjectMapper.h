#pragma once

#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "base/Error.h"
#include "pembra/Rest/Mapping/CompoundValueTransformer.h"
#include "pembra/Rest/Mapping/MappedRecord.h"
#include "pembra/Rest/Mapping/ObjectMapping.h"

namespace klaxo {

// The records a mapping produced, and the attribute values it could not
// convert (those properties keep their defaults; the rest is still mapped).
struct MappingOutcome {
  std::vector<MappedRecord> records;
  std::vector<Error> errors;
};

// Fills records from JSON by their mappings.
class ObjectMapper {
 public:
  // chain converts attribute values whose class differs from the property's
  // when the attribute has no transformer of its own.
  explicit ObjectMapper(const CompoundValueTransformer& chain) : chain_(chain) {}

  // An array maps each element; an object maps to one record; null maps to
  // nothing; other values map to one record only for a mapping that takes
  // the whole value. A key absent from the object leaves its property at the
  // default; a key holding null resets it.
  MappingOutcome map(const ObjectMapping& mapping, const nlohmann::json& value) const;

  // The value at a dot-separated key path of nested objects; none when a
  // step is missing or not an object.
  static const nlohmann::json* valueAtKeyPath(const nlohmann::json& value, std::string_view keyPath);

 private:
  void mapOne(const ObjectMapping& mapping, const nlohmann::json& value, MappingOutcome& outcome) const;
  void mapAttribute(const MappedRecord& record, const AttributeMapping& attribute, const nlohmann::json& value,
                    MappingOutcome& outcome) const;

  const CompoundValueTransformer& chain_;
};

}  // namespace klaxo
