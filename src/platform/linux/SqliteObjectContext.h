#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/ObjectStore.h"
#include "platform/linux/Sqlite.h"
#include "platform/linux/SqliteManagedObject.h"

namespace klaxo::platform::linux_adapter {

// The main-queue context over one SQLite store file. It keeps the objects it
// handed out (one object per row), so unsaved inserts, changes and deletes
// are seen by its own fetches; save() writes them all in one transaction.
// Predicates and sort order are applied to the objects' current values, so
// a fetch sees a changed value before it is saved.
// Thread safety: used on the main queue only.
class SqliteObjectContext : public ObjectContext {
 public:
  explicit SqliteObjectContext(const DataModel& model);
  ~SqliteObjectContext() override;
  SqliteObjectContext(const SqliteObjectContext&) = delete;
  SqliteObjectContext& operator=(const SqliteObjectContext&) = delete;

  // Forgets every object (they stay usable but are no longer tracked) and
  // works on database from now on; none means no store is added.
  void attach(SqliteDatabase* database);

  std::vector<std::shared_ptr<ManagedObject>> fetch(const FetchRequest& request, Error* error = nullptr) override;
  std::shared_ptr<ManagedObject> insert(const std::string& entityName, Error* error = nullptr) override;
  void remove(const std::shared_ptr<ManagedObject>& object) override;
  bool hasChanges() const override;
  std::optional<Error> save() override;
  std::uint64_t generation() const override { return generation_; }

 private:
  using Object = std::shared_ptr<SqliteManagedObject>;
  using Registry = std::unordered_map<std::int64_t, Object>;

  // A fetch request checked against the model.
  struct Query {
    const EntityDescription* entity = nullptr;
    std::optional<std::size_t> whereIndex;
    nlohmann::json equals;
    std::vector<std::pair<std::size_t, bool>> order;  // attribute index, ascending
  };
  std::optional<std::string> compile(const FetchRequest& request, Query& query) const;
  // ordered: rows come in the query's order, then by primary key; otherwise in any order.
  std::optional<std::string> loadRows(const Query& query, bool ordered, std::vector<Object>& loaded);
  bool hasUnsavedChanges(const EntityDescription& entity) const;
  std::vector<Object> candidates(const EntityDescription& entity, std::vector<Object> loaded) const;
  std::optional<SqliteError> writeDeletesAndUpdates(const EntityDescription& entity);
  std::optional<SqliteError> writeInserts(std::vector<std::int64_t>& primaryKeys);
  void applySaved(const std::vector<std::int64_t>& primaryKeys);
  void forgetUnusedObjects();

  const DataModel& model_;
  SqliteDatabase* database_ = nullptr;
  // Stored objects by entity name and primary key; deleted ones stay until saved.
  std::map<std::string, Registry> registered_;
  // Inserted, not yet saved, in insertion order.
  std::vector<Object> inserted_;
  std::uint64_t generation_ = 0;
};

}  // namespace klaxo::platform::linux_adapter
