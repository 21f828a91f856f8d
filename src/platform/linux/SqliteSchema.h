#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/DataModel.h"
#include "platform/linux/Sqlite.h"

namespace klaxo::platform::linux_adapter {

// How a data model is laid out in a SQLite file: one table per entity, named
// after it, with the integer primary key "pk" and one column per attribute,
// named after it (texts TEXT, doubles and dates REAL, integers INTEGER). The
// file's `PRAGMA user_version` is the model version it holds; 0 is a new,
// empty file. Names in SQL come only from the model, never from values.
class SqliteSchema {
 public:
  // REQUIRES: model outlives the schema.
  explicit SqliteSchema(const DataModel& model);

  const DataModel& model() const { return model_; }

  // Makes an open file ready for use: refuses a file of a newer model
  // version without changing it, switches to write-ahead logging, creates
  // the tables of a new file or migrates an older one forward in one
  // transaction (all steps or none), and checks the tables against the
  // model. Returns why the file cannot be used.
  std::optional<std::string> prepareFile(SqliteDatabase& database) const;

  static std::string quoted(const std::string& name);
  // SELECT "pk", <attributes...> FROM the entity's table, optionally
  // WHERE <attribute> IS ?1, optionally ordered by the given attributes
  // (ascending or not) and then by "pk".
  static std::string selectSql(const EntityDescription& entity, const AttributeDescription* where,
                               const std::vector<std::pair<const AttributeDescription*, bool>>* order = nullptr);
  // INSERT of every attribute, bound ?1..?N in attribute order.
  static std::string insertSql(const EntityDescription& entity);
  // UPDATE of every attribute (?1..?N) of the row whose "pk" is ?N+1.
  static std::string updateSql(const EntityDescription& entity);
  // DELETE of the row whose "pk" is ?1.
  static std::string deleteSql(const EntityDescription& entity);

 private:
  std::optional<std::string> upgrade(SqliteDatabase& database) const;
  // The SQL that turns a file of version `from` into one of `from + 1`.
  std::optional<std::string> migrationSql(int from) const;
  std::optional<std::string> createTables(SqliteDatabase& database) const;
  static std::optional<std::string> refuseForeignTables(SqliteDatabase& database);
  std::optional<std::string> checkTables(SqliteDatabase& database) const;
  std::optional<std::string> checkTable(SqliteDatabase& database, const EntityDescription& entity) const;

  const DataModel& model_;
};

}  // namespace klaxo::platform::linux_adapter
