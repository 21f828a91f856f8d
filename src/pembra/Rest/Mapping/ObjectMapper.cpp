/*
 * Turns JSON into records by walking a mapping. map splits an array into elements, and mapOne
 * creates one record per value, fills its attributes first and then its relationships, calling map
 * again for nested values. Errors from the nested levels are gathered into the outer outcome, so
 * one bad attribute does not stop the rest. The mapper keeps only a reference to the transformer
 * chain, which must outlive it.
 */
#include "pembra/Rest/Mapping/ObjectMapper.h"

#include "pembra/Rest/Mapping/RecordProperties.h"

namespace klaxo {

// Returns a pointer into the caller's JSON, valid only while that JSON lives unchanged. For "a.b"
// the first pass steps into "a" and cuts the path to "b"; the second finds no dot and returns that
// member.
const nlohmann::json* ObjectMapper::valueAtKeyPath(const nlohmann::json& value, std::string_view keyPath) {
  const nlohmann::json* current = &value;
  while (true) {
    const auto dot = keyPath.find('.');
    const std::string key(keyPath.substr(0, dot));
    if (!current->is_object()) return nullptr;
    const auto found = current->find(key);
    if (found == current->end()) return nullptr;
    current = &*found;
    if (dot == std::string_view::npos) return current;
    keyPath.remove_prefix(dot + 1);
  }
}

MappingOutcome ObjectMapper::map(const ObjectMapping& mapping, const nlohmann::json& value) const {
  MappingOutcome outcome;
  if (value.is_array()) {
    // Elements go to mapOne, not back to map, so an array inside an array is not flattened.
    for (const auto& element : value) mapOne(mapping, element, outcome);
  } else {
    mapOne(mapping, value, outcome);
  }
  return outcome;
}

void ObjectMapper::mapOne(const ObjectMapping& mapping, const nlohmann::json& value, MappingOutcome& outcome) const {
  // Null is dropped even for a mapping that takes the whole value.
  if (value.is_null() || (!value.is_object() && !mapping.mapsWholeValue())) return;
  MappedRecord record = makeRecord(mapping.objectClass());
  for (const auto& attribute : mapping.attributeMappings()) mapAttribute(record, attribute, value, outcome);
  for (const auto& relationship : mapping.relationshipMappings()) {
    const nlohmann::json* nested = valueAtKeyPath(value, relationship.sourceKeyPath);
    // An absent key leaves the relationship alone, while a null or an empty array goes on with no
    // records and so empties it.
    if (nested == nullptr) continue;
    MappingOutcome inner = map(*relationship.mapping, *nested);
    outcome.errors.insert(outcome.errors.end(), inner.errors.begin(), inner.errors.end());
    RecordProperties::setRelationship(record, relationship.destinationKeyPath, inner.records);
  }
  outcome.records.push_back(std::move(record));
}

void ObjectMapper::mapAttribute(const MappedRecord& record, const AttributeMapping& attribute,
                                const nlohmann::json& value, MappingOutcome& outcome) const {
  const nlohmann::json* source = attribute.sourceKeyPath ? valueAtKeyPath(value, *attribute.sourceKeyPath) : &value;
  if (source == nullptr) return;
  const auto propertyClass = RecordProperties::valueClass(record, attribute.destinationKeyPath);
  if (!propertyClass) return;
  // A JSON value that is not a text (an object, a number) becomes the text
  // of a whole-value text attribute as written JSON.
  Value input = *source;
  // With no source key path, an object such as {"a":1} reaches a text property as the string
  // {"a":1}.
  if (!attribute.sourceKeyPath && *propertyClass == ValueClass::String && !source->is_string()) {
    input = nlohmann::json(source->dump());
  }
  // Null resets the property without conversion.
  TransformResult result = TransformResult::success(input);
  if (!source->is_null()) {
    const ValueTransformer& transformer =
        attribute.valueTransformer ? *attribute.valueTransformer : static_cast<const ValueTransformer&>(chain_);
    result = transformer.transform(input, *propertyClass);
  }
  if (result.error) {
    outcome.errors.push_back(*result.error);
    return;
  }
  if (result.value) RecordProperties::setValue(record, attribute.destinationKeyPath, *result.value);
}

}  // namespace klaxo
