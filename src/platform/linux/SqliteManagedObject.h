#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/ObjectStore.h"

namespace klaxo::platform::linux_adapter {

// An object of the SQLite store's context: its values in the entity's
// attribute order, the primary key of its row once saved, and the unsaved
// state the context writes at the next save.
// Thread safety: used on the context's queue only.
class SqliteManagedObject : public ManagedObject {
 public:
  // A new object: every value unset, no row yet.
  SqliteManagedObject(const EntityDescription& entity, const void* owner);
  // The object of a stored row with its values (in attribute order).
  SqliteManagedObject(const EntityDescription& entity, const void* owner, std::int64_t primaryKey,
                      std::vector<nlohmann::json> values);

  const std::string& entityName() const override { return entity_.name; }
  const EntityDescription& entity() const override { return entity_; }
  nlohmann::json value(const std::string& attribute) const override;
  std::optional<Error> setValue(const std::string& attribute, nlohmann::json value) override;

  // The context that tracks the object; none after that context forgot it.
  const void* owner() const { return owner_; }
  void detach() { owner_ = nullptr; }

  std::optional<std::int64_t> primaryKey() const { return primaryKey_; }
  const std::vector<nlohmann::json>& values() const { return values_; }
  // Takes the values of the object's row (in attribute order).
  void load(std::int64_t primaryKey, std::vector<nlohmann::json> values);

  // Set values not yet saved (inserted objects count as unsaved by the
  // context, not by this flag).
  bool isChanged() const { return changed_; }
  bool isDeleted() const { return deleted_; }
  void markDeleted() { deleted_ = true; }
  // The object's row now holds its values.
  void markSaved(std::int64_t primaryKey);

 private:
  const EntityDescription& entity_;
  const void* owner_;
  std::vector<nlohmann::json> values_;
  std::optional<std::int64_t> primaryKey_;
  bool changed_ = false;
  bool deleted_ = false;
};

}  // namespace klaxo::platform::linux_adapter
