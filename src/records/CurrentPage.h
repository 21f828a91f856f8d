#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ObjectStore.h"

namespace klaxo {

// The stored next-page cursor of a paged list: typed access to a
// "CurrentPage" entity of the local object store.
class CurrentPage {
 public:
  static constexpr const char* kEntityName = "CurrentPage";

  // REQUIRES: object is a "CurrentPage" entity.
  explicit CurrentPage(std::shared_ptr<platform::ManagedObject> object);

  static platform::FetchRequest fetchRequest();

  std::optional<std::string> next() const;
  void setNext(const std::optional<std::string>& next);

  const std::shared_ptr<platform::ManagedObject>& managedObject() const { return object_; }

 private:
  std::shared_ptr<platform::ManagedObject> object_;
};

}  // namespace klaxo
