#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pembra/Rest/Mapping/MappedRecord.h"
#include "pembra/Rest/Mapping/ValueTransformer.h"

namespace klaxo {

class ObjectMapping;

// One value copied between a JSON key path and a record property.
// In a response mapping the source is the JSON key path (dot-separated; none
// for the whole value being mapped) and the destination the property; in a
// request mapping the source is the property and the destination the key.
struct AttributeMapping {
  std::optional<std::string> sourceKeyPath;
  std::string destinationKeyPath;
  // How the value is converted; none: values of the property's class pass
  // unchanged and others go through the client's transformer chain.
  std::shared_ptr<const ValueTransformer> valueTransformer;
};

// A nested object or array of objects mapped with another mapping into a
// relationship property.
struct RelationshipMapping {
  std::string sourceKeyPath;
  std::string destinationKeyPath;
  std::shared_ptr<const ObjectMapping> mapping;
};

// How one JSON object becomes one record of a class. Mappings carry no
// identification attributes: every mapping produces new plain records.
// Thread safety: built and completed during set-up on the main thread (a
// relationship may be added after the mapping was registered with a
// descriptor); only read afterwards.
class ObjectMapping {
 public:
  explicit ObjectMapping(RecordClass objectClass) : objectClass_(objectClass) {}

  RecordClass objectClass() const { return objectClass_; }

  // Maps each key to the property of the same name.
  void addAttributeMappingsFromArray(const std::vector<std::string>& keys);
  void addAttributeMapping(AttributeMapping mapping);
  void addRelationshipMapping(std::string sourceKeyPath, std::string destinationKeyPath,
                              std::shared_ptr<const ObjectMapping> mapping);

  const std::vector<AttributeMapping>& attributeMappings() const { return attributes_; }
  const std::vector<RelationshipMapping>& relationshipMappings() const { return relationships_; }
  // True when an attribute takes the whole value, so that values that are
  // not objects (the text of an error body) are mappable too.
  bool mapsWholeValue() const;

 private:
  RecordClass objectClass_;
  std::vector<AttributeMapping> attributes_;
  std::vector<RelationshipMapping> relationships_;
};

}  // namespace klaxo
