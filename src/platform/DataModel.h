#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace klaxo::platform {

// The value kinds an attribute can hold. Every attribute is optional (null
// when unset). Dates are seconds since 1970 as a floating-point number.
enum class AttributeType { String, Double, Integer32, Date };

struct AttributeDescription {
  std::string name;
  AttributeType type;
  // Looked up by value often enough to keep an index on it.
  bool indexed = false;

  // The value as this attribute stores it (integers for Integer32, doubles
  // for Double and Date), or an error text when the value does not fit:
  // a wrong kind, not-a-number, a fraction or an out-of-range Integer32.
  std::optional<nlohmann::json> normalized(nlohmann::json value, std::string* error) const;
};

struct EntityDescription {
  std::string name;
  std::vector<AttributeDescription> attributes;

  // None when the entity has no attribute of that name.
  const AttributeDescription* attribute(std::string_view attributeName) const;
  // The attribute's position in `attributes`, or none.
  std::optional<std::size_t> indexOf(std::string_view attributeName) const;
};

// What changed from model version `from` to `from + 1`: the attributes added
// to existing entities, as (entity, attribute) names of the newer model.
struct ModelMigration {
  int from;
  std::vector<std::pair<std::string, std::string>> addedAttributes;
};

// The managed-object model: the entities the local object store holds. Its
// version changes whenever an entity or attribute changes, and the store
// migrates files of every older version forward to it with the migrations.
class DataModel {
 public:
  DataModel(int version, std::vector<EntityDescription> entities, std::vector<ModelMigration> migrations = {});

  int version() const { return version_; }
  const std::vector<EntityDescription>& entities() const { return entities_; }
  const std::vector<ModelMigration>& migrations() const { return migrations_; }
  // None when the model has no entity of that name.
  const EntityDescription* entity(std::string_view entityName) const;

 private:
  int version_;
  std::vector<EntityDescription> entities_;
  std::vector<ModelMigration> migrations_;
};

}  // namespace klaxo::platform
