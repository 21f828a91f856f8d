/*
 * Builds the SQL for a data model's entities and brings a store file to the model's version. The
 * statement builders list attributes in entity order with parameters numbered from ?1, and the
 * context binds and reads values by that same order. prepareFile checks the version, switches the
 * journal mode, upgrades an older file and verifies the tables. upgrade does its work in one
 * transaction, either creating tables for an empty file or applying migrations one version at a
 * time. Functions returning optional text give the reason for a failure, and nothing on success,
 * except migrationSql, which returns SQL.
 */
#include "platform/linux/SqliteSchema.h"

#include <algorithm>
#include <numeric>
#include <set>

#include "base/Text.h"

namespace klaxo::platform::linux_adapter {

namespace {

const char* const kPrimaryKey = "pk";

const char* columnType(AttributeType type) {
  switch (type) {
    case AttributeType::String: return "TEXT";
    case AttributeType::Integer32: return "INTEGER";
    case AttributeType::Double:
    case AttributeType::Date: return "REAL";
  }
  return "BLOB";
}

std::string attributeList(const EntityDescription& entity, const std::string& suffix) {
  return text::join(entity.attributes, ", ", [&](const AttributeDescription& attribute) {
    return SqliteSchema::quoted(attribute.name) + suffix;
  });
}

// Numbers start at 1 as SQLite's parameters do: a count of 3 gives "?1, ?2, ?3".
std::string placeholders(std::size_t count) {
  // A plain list rather than a range view: clang 14 (the fuzz build) cannot
  // compile libstdc++ 12's views.
  std::vector<std::size_t> indexes(count);
  std::iota(indexes.begin(), indexes.end(), std::size_t{1});
  return text::join(indexes, ", ", [](std::size_t index) { return "?" + std::to_string(index); });
}

}  // namespace

SqliteSchema::SqliteSchema(const DataModel& model) : model_(model) {}

// No result means there is no step from that version, or the step names an attribute the model
// lacks. An empty string is different: the step exists but adds no columns. Rows already in the
// table read NULL in an added column.
std::optional<std::string> SqliteSchema::migrationSql(int from) const {
  const auto& migrations = model_.migrations();
  auto step = std::find_if(migrations.begin(), migrations.end(),
                           [from](const ModelMigration& migration) { return migration.from == from; });
  if (step == migrations.end()) return std::nullopt;
  std::string sql;
  for (const auto& [entityName, attributeName] : step->addedAttributes) {
    const auto* entity = model_.entity(entityName);
    const auto* attribute = entity ? entity->attribute(attributeName) : nullptr;
    if (!attribute) return std::nullopt;
    if (!sql.empty()) sql += "; ";
    sql += "ALTER TABLE " + quoted(entity->name) + " ADD COLUMN " + quoted(attribute->name) + " " +
           columnType(attribute->type);
  }
  return sql;
}

// Quoting lets a name that is also an SQL keyword, such as Order, serve as a table or column name.
std::string SqliteSchema::quoted(const std::string& name) { return "\"" + name + "\""; }

std::string SqliteSchema::selectSql(const EntityDescription& entity, const AttributeDescription* where,
                                    const std::vector<std::pair<const AttributeDescription*, bool>>* order) {
  std::string sql = "SELECT " + quoted(kPrimaryKey) + ", " + attributeList(entity, "") + " FROM " + quoted(entity.name);
  // IS also matches when ?1 is null, whereas "= NULL" is true for no row.
  if (where) sql += " WHERE " + quoted(where->name) + " IS ?1";
  if (order) {
    sql += " ORDER BY ";
    // Each term ends with a comma because the primary key follows in every case, as in ORDER BY
    // "name" DESC, "pk". It breaks ties, and with no sort keys it is the whole order.
    for (const auto& [attribute, ascending] : *order) {
      sql += quoted(attribute->name);
      sql += ascending ? " ASC, " : " DESC, ";
    }
    sql += quoted(kPrimaryKey);
  }
  return sql;
}

std::string SqliteSchema::insertSql(const EntityDescription& entity) {
  return "INSERT INTO " + quoted(entity.name) + " (" + attributeList(entity, "") + ") VALUES (" +
         placeholders(entity.attributes.size()) + ")";
}

std::string SqliteSchema::updateSql(const EntityDescription& entity) {
  // Incremented before use, so two attributes a and b give "a" = ?1, "b" = ?2, and the key in the
  // WHERE clause is ?3.
  std::size_t position = 0;
  const std::string assignments = text::join(entity.attributes, ", ", [&](const AttributeDescription& attribute) {
    return quoted(attribute.name) + " = ?" + std::to_string(++position);
  });
  return "UPDATE " + quoted(entity.name) + " SET " + assignments + " WHERE " + quoted(kPrimaryKey) + " = ?" +
         std::to_string(entity.attributes.size() + 1);
}

std::string SqliteSchema::deleteSql(const EntityDescription& entity) {
  return "DELETE FROM " + quoted(entity.name) + " WHERE " + quoted(kPrimaryKey) + " = ?1";
}

std::optional<std::string> SqliteSchema::prepareFile(SqliteDatabase& database) const {
  SqliteError error;
  // Reading the version first also tells a file that is not a database apart
  // before anything is written to it.
  auto version = database.queryInteger("PRAGMA user_version", &error);
  if (!version) return "its version cannot be read: " + error.describe();
  // An older build stops here, before it has changed anything in the file.
  if (*version > model_.version()) {
    return "it was made by a newer data model (version " + std::to_string(*version) +
           "; this build knows versions up to " + std::to_string(model_.version()) + ")";
  }
  // SQLite reports 0 for a file whose version was never set, a new empty one included. The check
  // comes before the journal mode is switched, as that would already write to a foreign file.
  if (*version == 0) {
    if (auto foreign = refuseForeignTables(database)) return foreign;
  }
  // Full synchronisation makes every committed save survive a power loss.
  if (auto failed = database.execute("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL")) {
    return "it cannot be switched to write-ahead logging: " + failed->describe();
  }
  // The journal mode has to be settled by now, since SQLite cannot switch to write-ahead logging
  // inside the transaction that upgrade opens.
  if (*version < model_.version()) {
    if (auto failed = upgrade(database)) return failed;
  }
  // Also covers a file already at the current version, which skipped the upgrade and its check.
  return checkTables(database);
}

// A return before the commit leaves the transaction to roll back, so the file keeps its old tables
// and version together.
std::optional<std::string> SqliteSchema::upgrade(SqliteDatabase& database) const {
  SqliteTransaction transaction(database);
  if (transaction.beginError()) return "it cannot be locked for migration: " + transaction.beginError()->describe();
  // Read again under the write lock: another process may have migrated it.
  SqliteError error;
  auto version = database.queryInteger("PRAGMA user_version", &error);
  if (!version) return "its version cannot be read: " + error.describe();
  if (*version == 0) {
    if (auto failed = createTables(database)) return failed;
  }
  // A file at version 1 with a model at version 3 runs the steps from 1 and from 2. Version 0
  // skips the loop, because createTables has just built the tables in their current form.
  for (auto current = *version; current > 0 && current < model_.version(); ++current) {
    auto sql = migrationSql(static_cast<int>(current));
    if (!sql) return "no migration from version " + std::to_string(current);
    if (auto failed = database.execute(*sql)) {
      return "migration from version " + std::to_string(current) + " failed: " + failed->describe();
    }
  }
  // Checked before the version is written, so a file whose tables still lack something is not
  // marked as current.
  if (auto failed = checkTables(database)) return failed;
  // The version is written inside the transaction, so it moves with the tables.
  if (auto failed = database.execute("PRAGMA user_version = " + std::to_string(model_.version()))) {
    return "its version cannot be written: " + failed->describe();
  }
  if (auto failed = transaction.commit()) return "the migration cannot be committed: " + failed->describe();
  return std::nullopt;
}

std::optional<std::string> SqliteSchema::createTables(SqliteDatabase& database) const {
  // Repeated under the write lock, because another process may have created tables since
  // prepareFile looked.
  if (auto foreign = refuseForeignTables(database)) return foreign;
  std::string sql;
  for (const auto& entity : model_.entities()) {
    sql += "CREATE TABLE " + quoted(entity.name) + " (" + quoted(kPrimaryKey) + " INTEGER PRIMARY KEY";
    for (const auto& attribute : entity.attributes) {
      sql += ", " + quoted(attribute.name) + " " + columnType(attribute.type);
    }
    sql += ");\n";
    for (const auto& attribute : entity.attributes) {
      if (!attribute.indexed) continue;
      // Index names share one namespace across an SQLite database, so the entity's name goes in
      // front: attribute b of entity A gets "A_b".
      sql += "CREATE INDEX " + quoted(entity.name + "_" + attribute.name) + " ON " + quoted(entity.name) + " (" +
             quoted(attribute.name) + ");\n";
    }
  }
  if (auto failed = database.execute(sql)) return "its tables cannot be created: " + failed->describe();
  return std::nullopt;
}

std::optional<std::string> SqliteSchema::refuseForeignTables(SqliteDatabase& database) {
  SqliteError error;
  // sqlite_master lists indexes, views and triggers as well as tables, so one of those is enough
  // to refuse the file.
  auto tables = database.queryInteger("SELECT count(*) FROM sqlite_master", &error);
  if (!tables) return "its tables cannot be listed: " + error.describe();
  // A file without a version but with tables belongs to something else.
  if (*tables > 0) return "it holds tables but no data model version";
  return std::nullopt;
}

std::optional<std::string> SqliteSchema::checkTables(SqliteDatabase& database) const {
  for (const auto& entity : model_.entities()) {
    if (auto failed = checkTable(database, entity)) return failed;
  }
  return std::nullopt;
}

// Looks at column names alone: extra columns are accepted and types are not compared.
std::optional<std::string> SqliteSchema::checkTable(SqliteDatabase& database, const EntityDescription& entity) const {
  auto statement = database.prepare("PRAGMA table_info(" + quoted(entity.name) + ")");
  std::set<std::string> columns;
  SqliteStatement::Step step;
  while ((step = statement.step()) == SqliteStatement::Step::Row) {
    // Column 1 of a table_info row is the column's name.
    columns.insert(statement.column(1).get<std::string>());
  }
  if (step == SqliteStatement::Step::Failed) {
    return "its table " + quoted(entity.name) + " cannot be read: " + statement.error()->describe();
  }
  // SQLite answers table_info for an unknown table with no rows, not with an error, so an empty
  // set means the table is missing.
  if (columns.empty()) return "it has no table " + quoted(entity.name);
  if (!columns.count(kPrimaryKey)) return "its table " + quoted(entity.name) + " has no primary key column";
  for (const auto& attribute : entity.attributes) {
    if (!columns.count(attribute.name)) {
      return "its table " + quoted(entity.name) + " has no column " + quoted(attribute.name);
    }
  }
  return std::nullopt;
}

}  // namespace klaxo::platform::linux_adapter
