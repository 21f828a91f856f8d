#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace klaxo::platform {

// One persisted entity instance: an entity name and its attribute values
// (JSON values: text, number, boolean, null; dates as seconds since 1970).
// Objects belong to the context that fetched or inserted them and are used
// on that context's queue (the main queue) only.
class ManagedObject {
 public:
  virtual ~ManagedObject() = default;
  virtual const std::string& entityName() const = 0;
  // The attribute's value; null when unset.
  virtual nlohmann::json value(const std::string& attribute) const = 0;
  virtual void setValue(const std::string& attribute, nlohmann::json value) = 0;
};

struct SortDescriptor {
  std::string attribute;
  bool ascending = true;
};

// A fetch of one entity: optionally only objects whose attribute equals a
// value, in the given order (texts compare byte by byte).
struct FetchRequest {
  std::string entityName;
  std::optional<std::pair<std::string, nlohmann::json>> equals;
  std::vector<SortDescriptor> sortDescriptors;
};

struct StoreError {
  std::string description;
};

// The main-queue context: fetch, insert and delete see unsaved changes of the
// context; save() writes them through to the store file in one transaction.
class ObjectContext {
 public:
  virtual ~ObjectContext() = default;
  virtual std::vector<std::shared_ptr<ManagedObject>> fetch(const FetchRequest& request, StoreError* error = nullptr) = 0;
  virtual std::shared_ptr<ManagedObject> insert(const std::string& entityName) = 0;
  virtual void remove(const std::shared_ptr<ManagedObject>& object) = 0;
  virtual bool hasChanges() const = 0;
  // Saves to the persistent store; none on success.
  virtual std::optional<StoreError> save() = 0;
};

// The local object store (a SQLite file with the application's model).
class ObjectStore {
 public:
  virtual ~ObjectStore() = default;
  // Opens (creating or migrating forward) the store file. The store can be
  // used only after this succeeded; later saves fail otherwise.
  virtual std::optional<StoreError> addSQLiteStore(const std::filesystem::path& path) = 0;
  virtual ObjectContext& mainContext() = 0;
  // Removes every store file and adds an empty store of the same model in
  // its place; the context forgets its objects.
  virtual std::optional<StoreError> resetPersistentStores() = 0;
};

}  // namespace klaxo::platform
