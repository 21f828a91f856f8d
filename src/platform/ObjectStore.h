#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/Error.h"
#include "platform/DataModel.h"

namespace klaxo::platform {

// One persisted entity instance: an entity name and its attribute values
// (JSON values: text, number or null; dates as seconds since 1970).
// Objects belong to the context that fetched or inserted them and are used
// on that context's queue (the main queue) only.
class ManagedObject {
 public:
  virtual ~ManagedObject() = default;
  virtual const std::string& entityName() const = 0;
  virtual const EntityDescription& entity() const = 0;
  // The attribute's value; null when unset. An attribute the entity does not
  // have reads as null and is logged as an error.
  virtual nlohmann::json value(const std::string& attribute) const = 0;
  // Sets the value (null unsets it). An attribute the entity does not have,
  // or a value its type cannot hold, changes nothing and is reported.
  virtual std::optional<Error> setValue(const std::string& attribute, nlohmann::json value) = 0;
};

struct SortDescriptor {
  std::string attribute;
  bool ascending = true;
};

// A fetch of one entity: optionally only objects whose attribute equals a
// value (null matches unset attributes), in the given order. Texts compare
// byte by byte; unset values sort before numbers and numbers before texts.
// Objects equal under every descriptor keep the order in which they were
// stored.
struct FetchRequest {
  std::string entityName;
  std::optional<std::pair<std::string, nlohmann::json>> equals;
  std::vector<SortDescriptor> sortDescriptors;
};

// The main-queue context: fetch, insert and delete see unsaved changes of the
// context; save() writes them through to the store file in one transaction.
// Every method is called on the main queue only.
class ObjectContext {
 public:
  virtual ~ObjectContext() = default;
  // The matching objects, fully loaded. Fetching a stored object twice gives
  // the same object. An unknown entity or attribute, a predicate value the
  // attribute cannot hold, a store that was not added or a read failure
  // give an empty list and set *error.
  virtual std::vector<std::shared_ptr<ManagedObject>> fetch(const FetchRequest& request, Error* error = nullptr) = 0;
  // A new object with every attribute unset, saved by the next save();
  // none (and *error set) for an entity the model does not have.
  virtual std::shared_ptr<ManagedObject> insert(const std::string& entityName, Error* error = nullptr) = 0;
  // Deletes the object at the next save(); fetches no longer return it.
  // Objects of another context are ignored.
  virtual void remove(const std::shared_ptr<ManagedObject>& object) = 0;
  virtual bool hasChanges() const = 0;
  // Writes every insert, change and delete in one transaction; none on
  // success. On failure the file stays as it was and the changes stay
  // pending in the context, to be written by a later successful save.
  virtual std::optional<Error> save() = 0;
  // Changes whenever what fetches return may have changed: at every save
  // that had changes (written or not) and when the store is added or reset.
  // Lets a caller keep a value derived from stored objects until then.
  virtual std::uint64_t generation() const = 0;
};

// The local object store (a SQLite file with the application's model).
class ObjectStore {
 public:
  virtual ~ObjectStore() = default;
  virtual const DataModel& model() const = 0;
  // Opens (creating or migrating forward) the store file. The store can be
  // used only after this succeeded: before, fetches come back empty with an
  // error and saves fail. A file of a newer, unknown model version is
  // refused and left untouched.
  virtual std::optional<Error> addSQLiteStore(const std::filesystem::path& path) = 0;
  virtual ObjectContext& mainContext() = 0;
  // Removes every store file and adds an empty store of the same model in
  // its place; the context forgets its objects.
  virtual std::optional<Error> resetPersistentStores() = 0;
};

}  // namespace klaxo::platform
