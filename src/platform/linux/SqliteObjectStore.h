#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/ObjectStore.h"
#include "platform/linux/Sqlite.h"
#include "platform/linux/SqliteObjectContext.h"
#include "platform/linux/SqliteSchema.h"

namespace klaxo::platform::linux_adapter {

// The local object store: the application's data model in one SQLite file
// (write-ahead logging, model version in `PRAGMA user_version`, older files
// migrated forward when added) with one main-queue context.
// Thread safety: used on the main queue only.
class SqliteObjectStore : public ObjectStore {
 public:
  // REQUIRES: model outlives the store.
  explicit SqliteObjectStore(const DataModel& model);
  ~SqliteObjectStore() override = default;
  SqliteObjectStore(const SqliteObjectStore&) = delete;
  SqliteObjectStore& operator=(const SqliteObjectStore&) = delete;

  const DataModel& model() const override { return schema_.model(); }
  // REQUIRES: no store added yet (a second call fails). A file that cannot
  // be used is reported (log and stderr) as well as returned.
  std::optional<Error> addSQLiteStore(const std::filesystem::path& path) override;
  ObjectContext& mainContext() override { return context_; }
  // A file that another process has open is never removed: it is kept,
  // emptied through SQLite and reported.
  std::optional<Error> resetPersistentStores() override;

 private:
  std::optional<Error> open(const std::filesystem::path& path);
  std::optional<Error> emptyInPlace(pid_t holder);
  std::optional<SqliteError> deleteEveryRow();

  SqliteSchema schema_;
  // The file asked for by addSQLiteStore, even when it could not be opened.
  std::optional<std::filesystem::path> path_;
  std::unique_ptr<SqliteDatabase> database_;
  SqliteObjectContext context_;
};

}  // namespace klaxo::platform::linux_adapter
