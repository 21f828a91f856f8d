/*
 * Collects the attribute and relationship rules of a mapping in the order they are added.
 */
#include "pembra/Rest/Mapping/ObjectMapping.h"

#include <algorithm>

namespace klaxo {

// A null transformer leaves conversion to the mapper's chain.
void ObjectMapping::addAttributeMappingsFromArray(const std::vector<std::string>& keys) {
  for (const auto& key : keys) addAttributeMapping({key, key, nullptr});
}

void ObjectMapping::addAttributeMapping(AttributeMapping mapping) { attributes_.push_back(std::move(mapping)); }

void ObjectMapping::addRelationshipMapping(std::string sourceKeyPath, std::string destinationKeyPath,
                                           std::shared_ptr<const ObjectMapping> mapping) {
  relationships_.push_back({std::move(sourceKeyPath), std::move(destinationKeyPath), std::move(mapping)});
}

// One attribute without a source key path is enough; a mapping with no attributes gives false.
bool ObjectMapping::mapsWholeValue() const {
  return std::any_of(attributes_.begin(), attributes_.end(),
                     [](const AttributeMapping& attribute) { return !attribute.sourceKeyPath; });
}

}  // namespace klaxo
