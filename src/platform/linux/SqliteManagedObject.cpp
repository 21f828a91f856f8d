/*
 * Keeps an object's values in a vector parallel to the entity's attribute list, so access by name
 * first resolves an index through entity_.indexOf. setValue stores normalized values and raises
 * changed_, which the context reads to decide what to update. load and markSaved work in the other
 * direction, bringing the object in line with its row.
 */
#include "platform/linux/SqliteManagedObject.h"

#include "platform/logging/Logging.h"

namespace klaxo::platform::linux_adapter {

SqliteManagedObject::SqliteManagedObject(const EntityDescription& entity, const void* owner)
    : entity_(entity), owner_(owner), values_(entity.attributes.size(), nullptr) {}

SqliteManagedObject::SqliteManagedObject(const EntityDescription& entity, const void* owner, std::int64_t primaryKey,
                                         std::vector<nlohmann::json> values)
    : entity_(entity), owner_(owner), values_(std::move(values)), primaryKey_(primaryKey) {}

nlohmann::json SqliteManagedObject::value(const std::string& attribute) const {
  auto index = entity_.indexOf(attribute);
  if (index) return values_[*index];
  Log::error("The entity " + entity_.name + " has no attribute " + attribute);
  return nullptr;
}

std::optional<Error> SqliteManagedObject::setValue(const std::string& attribute, nlohmann::json value) {
  auto index = entity_.indexOf(attribute);
  if (!index) return Error{.description = "The entity " + entity_.name + " has no attribute " + attribute};
  std::string why;
  auto normalized = entity_.attributes[*index].normalized(std::move(value), &why);
  if (!normalized)
    return Error{.description = "The value of " + entity_.name + "." + attribute + " cannot be stored: " + why};
  // Comparing after normalizing means that setting an equal value leaves changed_ alone and causes
  // no update.
  if (values_[*index] != *normalized) {
    values_[*index] = std::move(*normalized);
    changed_ = true;
  }
  return std::nullopt;
}

// changed_ stays as it is, so the context calls this just for objects without unsaved values.
void SqliteManagedObject::load(std::int64_t primaryKey, std::vector<nlohmann::json> values) {
  primaryKey_ = primaryKey;
  values_ = std::move(values);
}

void SqliteManagedObject::markSaved(std::int64_t primaryKey) {
  primaryKey_ = primaryKey;
  changed_ = false;
}

}  // namespace klaxo::platform::linux_adapter
