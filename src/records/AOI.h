#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Clock.h"
#include "platform/ObjectStore.h"

namespace klaxo {

// A stored area of interest: typed access to an "AOI" entity of the local
// object store. Unset scalars read as 0. Used on the main queue only, like
// the context the entity belongs to.
class AOI {
 public:
  static constexpr const char* kEntityName = "AOI";

  // REQUIRES: object is an "AOI" entity.
  explicit AOI(std::shared_ptr<platform::ManagedObject> object);

  // Every stored area, in no particular order.
  static platform::FetchRequest fetchRequest();
  // Inserts a new, unsaved area into context.
  static AOI insertNew(platform::ObjectContext& context);

  std::optional<std::string> id() const;
  void setId(const std::optional<std::string>& id);
  double lat() const;
  void setLat(double lat);
  double lng() const;
  void setLng(double lng);
  std::optional<std::string> name() const;
  void setName(const std::optional<std::string>& name);
  std::int32_t radius() const;
  void setRadius(std::int32_t radius);
  std::optional<platform::WallTime> updatedAt() const;
  void setUpdatedAt(const std::optional<platform::WallTime>& updatedAt);

  const std::shared_ptr<platform::ManagedObject>& managedObject() const { return object_; }

 private:
  std::shared_ptr<platform::ManagedObject> object_;
};

}  // namespace klaxo
