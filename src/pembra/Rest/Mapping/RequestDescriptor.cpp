/*
 * Selects records by class and method, and writes their properties as request JSON.
 */
#include "pembra/Rest/Mapping/RequestDescriptor.h"

#include "pembra/Rest/Mapping/RecordProperties.h"

namespace klaxo {

RequestDescriptor::RequestDescriptor(std::shared_ptr<const ObjectMapping> mapping, RecordClass objectClass,
                                     std::optional<std::string> rootKeyPath, HttpMethods methods)
    : mapping_(std::move(mapping)),
      objectClass_(objectClass),
      rootKeyPath_(std::move(rootKeyPath)),
      methods_(methods) {}

bool RequestDescriptor::matches(const MappedRecord& record, HttpMethod method) const {
  return recordClassOf(record) == objectClass_ && methods_.contains(method);
}

nlohmann::json RequestDescriptor::parameters(const MappedRecord& record) const {
  nlohmann::json parameters = nlohmann::json::object();
  for (const auto& attribute : mapping_->attributeMappings()) {
    // An attribute without a source names no property to read.
    if (!attribute.sourceKeyPath) continue;
    // An unknown property adds no key, but one without a value still yields a null entry.
    if (auto value = RecordProperties::value(record, *attribute.sourceKeyPath)) {
      parameters[attribute.destinationKeyPath] = std::move(*value);
    }
  }
  if (!rootKeyPath_) return parameters;
  // The double braces build an object with one member: root "device" gives {"device": {...}}.
  return nlohmann::json{{*rootKeyPath_, std::move(parameters)}};
}

}  // namespace klaxo
