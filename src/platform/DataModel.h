#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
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

// The managed-object model: the entities the local object store holds. Its
// version changes whenever an entity or attribute changes, and the store
// migrates files of every older version forward to it.
class DataModel {
 public:
  DataModel(int version, std::vector<EntityDescription> entities);

  int version() const { return version_; }
  const std::vector<EntityDescription>& entities() const { return entities_; }
  // None when the model has no entity of that name.
  const EntityDescription* entity(std::string_view entityName) const;

  // The application's model: the areas of interest (`AOI`) and the
  // next-page cursor of a paged list (`CurrentPage`).
  static const DataModel& klaxoMobile();

 private:
  int version_;
  std::vector<EntityDescription> entities_;
};

}  // namespace klaxo::platform
