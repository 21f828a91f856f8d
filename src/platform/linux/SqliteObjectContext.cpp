/*
 * Answers fetches from SQLite rows merged with the unsaved objects held in memory. A request is
 * compiled to attribute indexes and its rows are loaded into registered_; if the entity has
 * unsaved changes, candidates adds the objects SQL could not find, and the filter and sort then
 * work on current values. New objects wait in inserted_ until save writes deletes and updates,
 * then inserts, in one transaction. applySaved runs after the commit, so a failed save leaves
 * objects and their flags as they were.
 */
#include "platform/linux/SqliteObjectContext.h"

#include <algorithm>

#include "platform/linux/SqliteSchema.h"

namespace klaxo::platform::linux_adapter {

namespace {

// Settles comparisons between different kinds of value: null against 5 is rank 0 against 1, so
// compareValues returns -1 without reading the null as a number.
int rank(const nlohmann::json& value) {
  if (value.is_null()) return 0;
  if (value.is_number()) return 1;
  return 2;
}

// The order of SQLite's BINARY collation: null, then numbers by value, then
// texts byte by byte (std::string compares chars as unsigned bytes).
int compareValues(const nlohmann::json& left, const nlohmann::json& right) {
  int leftRank = rank(left);
  int rightRank = rank(right);
  if (leftRank != rightRank) return leftRank < rightRank ? -1 : 1;
  if (leftRank == 1) {
    double a = left.get<double>();
    double b = right.get<double>();
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  if (leftRank == 2) {
    int order = left.get_ref<const std::string&>().compare(right.get_ref<const std::string&>());
    return (order > 0) - (order < 0);
  }
  return 0;
}

void report(Error* out, std::string description) {
  if (out) *out = Error{.description = std::move(description)};
}

const char* const kNoStore = "No persistent store has been added";

// Runs a write statement with values bound ?1..?N in order.
std::optional<SqliteError> run(SqliteStatement& statement, const std::vector<nlohmann::json>& values) {
  if (!statement.ok()) return statement.error();
  // save() runs one prepared statement for many objects, and SQLite takes new bindings only after
  // a stepped statement has been reset.
  statement.reset();
  for (std::size_t index = 0; index < values.size(); ++index) {
    if (!statement.bind(int(index + 1), values[index])) return statement.error();
  }
  if (statement.step() != SqliteStatement::Step::Done) return statement.error();
  return std::nullopt;
}

}  // namespace

SqliteObjectContext::SqliteObjectContext(const DataModel& model) : model_(model) {}

// Objects may outlive the context through pointers held elsewhere; detaching them keeps no owner
// pointer to a destroyed context.
SqliteObjectContext::~SqliteObjectContext() { attach(nullptr); }

// Unsaved inserts, changes and deletes are dropped from tracking, not written. Objects are
// detached before the containers are cleared, because afterwards the context has no way to reach
// them.
void SqliteObjectContext::attach(SqliteDatabase* database) {
  for (auto& [name, registry] : registered_) {
    for (auto& [primaryKey, object] : registry) object->detach();
  }
  for (auto& object : inserted_) object->detach();
  registered_.clear();
  inserted_.clear();
  database_ = database;
  ++generation_;
}

// Returns the problem as text, or nothing once query is filled. Names become attribute indexes
// here, so the later steps can index values() directly.
std::optional<std::string> SqliteObjectContext::compile(const FetchRequest& request, Query& query) const {
  query.entity = model_.entity(request.entityName);
  if (!query.entity) return "The data model has no entity " + request.entityName;
  const auto& entity = *query.entity;
  if (request.equals) {
    const auto& [attribute, value] = *request.equals;
    query.whereIndex = entity.indexOf(attribute);
    if (!query.whereIndex) return "The entity " + entity.name + " has no attribute " + attribute;
    std::string why;
    // The compared value goes through the same normalization as stored values, otherwise equal
    // values in different forms would not match.
    auto normalized = entity.attributes[*query.whereIndex].normalized(value, &why);
    if (!normalized) return "Cannot compare " + entity.name + "." + attribute + ": " + why;
    query.equals = std::move(*normalized);
  }
  for (const auto& descriptor : request.sortDescriptors) {
    auto index = entity.indexOf(descriptor.attribute);
    if (!index) return "Cannot sort by " + entity.name + "." + descriptor.attribute + ": no such attribute";
    query.order.emplace_back(*index, descriptor.ascending);
  }
  return std::nullopt;
}

std::vector<std::shared_ptr<ManagedObject>> SqliteObjectContext::fetch(const FetchRequest& request, Error* error) {
  Query query;
  auto invalid = compile(request, query);
  if (!invalid && !database_) invalid = kNoStore;
  if (invalid) {
    report(error, std::move(*invalid));
    return {};
  }
  // Runs before the rows are loaded, so objects that callers have released since the last fetch
  // are dropped instead of refreshed.
  forgetUnusedObjects();
  // Without unsaved changes of the entity the rows are the answer, in the
  // order SQLite gives them.
  const bool rowsOnly = !hasUnsavedChanges(*query.entity);
  std::vector<Object> loaded;
  if (auto failed = loadRows(query, rowsOnly, loaded)) {
    report(error, std::move(*failed));
    return {};
  }
  auto objects = rowsOnly ? std::move(loaded) : candidates(*query.entity, std::move(loaded));
  // The SQL filter saw stored values, so it has to be repeated on current ones. If a row holds 1
  // and its object was changed to 2 without saving, a fetch for 1 still loads the row and this
  // drops it. Deleted objects also still have their rows until the save.
  std::erase_if(objects, [&](const Object& object) {
    return object->isDeleted() ||
           (query.whereIndex && compareValues(object->values()[*query.whereIndex], query.equals) != 0);
  });
  auto before = [&](const Object& left, const Object& right) {
    for (auto [index, ascending] : query.order) {
      int comparison = compareValues(left->values()[index], right->values()[index]);
      if (comparison != 0) return ascending ? comparison < 0 : comparison > 0;
    }
    // Objects equal in every sort key have no order between them, so the stable sort keeps the
    // order candidates built: by primary key, then by insertion.
    return false;
  };
  // SQLite orders rows as we do; a sort is needed only for unsaved changes
  // (or a stored value that reads back differently from its row).
  if (!std::is_sorted(objects.begin(), objects.end(), before)) {
    std::stable_sort(objects.begin(), objects.end(), before);
  }
  return {objects.begin(), objects.end()};
}

// Requires an attached database, which fetch checks first. Each row maps to the one object
// registered under its primary key, so repeated fetches hand out the same object while it stays
// registered.
std::optional<std::string> SqliteObjectContext::loadRows(const Query& query, bool ordered,
                                                         std::vector<Object>& loaded) {
  const auto& entity = *query.entity;
  const AttributeDescription* where = query.whereIndex ? &entity.attributes[*query.whereIndex] : nullptr;
  std::vector<std::pair<const AttributeDescription*, bool>> order;
  for (auto [index, ascending] : query.order) order.emplace_back(&entity.attributes[index], ascending);
  // The stored value narrows the rows read; the current values decide later.
  auto statement = database_->prepare(SqliteSchema::selectSql(entity, where, ordered ? &order : nullptr));
  if (where && !statement.bind(1, query.equals)) {
    return "Unable to read " + entity.name + " objects: " + statement.error()->describe();
  }
  auto& registry = registered_[entity.name];
  SqliteStatement::Step step;
  while ((step = statement.step()) == SqliteStatement::Step::Row) {
    auto primaryKey = statement.column(0).get<std::int64_t>();
    std::vector<nlohmann::json> values;
    values.reserve(entity.attributes.size());
    for (std::size_t index = 0; index < entity.attributes.size(); ++index) {
      // selectSql puts the primary key in column 0, so attribute 0 is read from column 1.
      const int column = int(index + 1);
      auto normalized = entity.attributes[index].normalized(statement.column(column), nullptr);
      // A value the attribute cannot hold (a file written by other means) is kept as stored.
      values.push_back(normalized ? std::move(*normalized) : statement.column(column));
    }
    // The lookup creates an empty slot for a key not seen before. Since object is a reference into
    // the registry, assigning to it below also registers the new object.
    auto& object = registry[primaryKey];
    if (!object) {
      object = std::make_shared<SqliteManagedObject>(entity, this, primaryKey, std::move(values));
    } else if (!object->isChanged() && !object->isDeleted()) {
      // Unsaved values win over the row; an unchanged object takes what the row holds now.
      object->load(primaryKey, std::move(values));
    }
    loaded.push_back(object);
  }
  // The loop ends on a finished or a failed step alike, so the two are told apart here. Objects
  // read before a failure stay registered until forgetUnusedObjects drops them.
  if (step == SqliteStatement::Step::Failed) {
    return "Unable to read " + entity.name + " objects: " + statement.error()->describe();
  }
  return std::nullopt;
}

std::vector<SqliteObjectContext::Object> SqliteObjectContext::candidates(const EntityDescription& entity,
                                                                         std::vector<Object> loaded) const {
  // Stored objects in row order, including changed ones whose stored value
  // did not match, then the inserted ones in insertion order.
  std::map<std::int64_t, Object> stored;
  for (auto& object : loaded) stored.emplace(*object->primaryKey(), std::move(object));
  // With a stored 1 changed to 2, a fetch for 2 does not get the row from SQL, so the changed
  // object is added here. emplace leaves an existing key alone, so an object already loaded
  // appears once. Objects that do not match are filtered out by fetch.
  if (auto found = registered_.find(entity.name); found != registered_.end()) {
    for (const auto& [primaryKey, object] : found->second) {
      if (object->isChanged()) stored.emplace(primaryKey, object);
    }
  }
  std::vector<Object> objects;
  objects.reserve(stored.size() + inserted_.size());
  for (auto& [primaryKey, object] : stored) objects.push_back(std::move(object));
  for (const auto& object : inserted_) {
    if (&object->entity() == &entity) objects.push_back(object);
  }
  return objects;
}

// Needs no database: the object has no primary key and stays in inserted_ until a save gives it
// one.
std::shared_ptr<ManagedObject> SqliteObjectContext::insert(const std::string& entityName, Error* error) {
  const auto* entity = model_.entity(entityName);
  if (!entity) {
    report(error, "The data model has no entity " + entityName);
    return nullptr;
  }
  auto object = std::make_shared<SqliteManagedObject>(*entity, this);
  inserted_.push_back(object);
  return object;
}

void SqliteObjectContext::remove(const std::shared_ptr<ManagedObject>& managedObject) {
  auto object = std::dynamic_pointer_cast<SqliteManagedObject>(managedObject);
  // Ignores null, objects of another context, detached objects and repeated removal.
  if (!object || object->owner() != this || object->isDeleted()) return;
  object->markDeleted();
  // An object never saved has no row to delete.
  if (!object->primaryKey()) std::erase(inserted_, object);
}

// Decides whether fetch can rely on SQL order alone, and through hasChanges whether save has work
// to do. An entity without a registry has not been loaded or saved here, so only inserted objects
// could count for it.
bool SqliteObjectContext::hasUnsavedChanges(const EntityDescription& entity) const {
  for (const auto& object : inserted_) {
    if (&object->entity() == &entity) return true;
  }
  auto found = registered_.find(entity.name);
  if (found == registered_.end()) return false;
  for (const auto& [primaryKey, object] : found->second) {
    if (object->isChanged() || object->isDeleted()) return true;
  }
  return false;
}

bool SqliteObjectContext::hasChanges() const {
  return std::any_of(model_.entities().begin(), model_.entities().end(),
                     [this](const EntityDescription& entity) { return hasUnsavedChanges(entity); });
}

std::optional<Error> SqliteObjectContext::save() {
  if (!database_) return Error{.description = std::string("Unable to save: ") + kNoStore};
  // With nothing to write, no transaction is opened and the generation stays the same.
  if (!hasChanges()) return std::nullopt;
  ++generation_;
  SqliteTransaction transaction(*database_);
  // The first error stays in failed, and each later step is skipped once it is set, the commit
  // included.
  std::optional<SqliteError> failed = transaction.beginError();
  for (const auto& entity : model_.entities()) {
    if (!failed) failed = writeDeletesAndUpdates(entity);
  }
  // Filled in the order of inserted_, which lets applySaved match keys to objects by index.
  std::vector<std::int64_t> primaryKeys;
  if (!failed) failed = writeInserts(primaryKeys);
  if (!failed) failed = transaction.commit();
  // On failure the transaction rolls back and every change stays pending.
  if (failed) return Error{.description = "Unable to save: " + failed->describe()};
  // Flags must be cleared before unused objects are forgotten, since forgetUnusedObjects keeps
  // whatever is still marked changed or deleted.
  applySaved(primaryKeys);
  forgetUnusedObjects();
  return std::nullopt;
}

// Each statement is prepared when the first object needs it and then reused for the rest of the
// entity.
std::optional<SqliteError> SqliteObjectContext::writeDeletesAndUpdates(const EntityDescription& entity) {
  auto found = registered_.find(entity.name);
  if (found == registered_.end()) return std::nullopt;
  std::optional<SqliteStatement> deletion;
  std::optional<SqliteStatement> update;
  for (const auto& [primaryKey, object] : found->second) {
    std::optional<SqliteError> failed;
    // Deletion is tested first, so an object both changed and deleted costs one DELETE and no
    // UPDATE.
    if (object->isDeleted()) {
      if (!deletion) deletion = database_->prepare(SqliteSchema::deleteSql(entity));
      failed = run(*deletion, {primaryKey});
    } else if (object->isChanged()) {
      if (!update) update = database_->prepare(SqliteSchema::updateSql(entity));
      auto values = object->values();
      // The key follows the attribute values to match updateSql: with three attributes it is bound
      // as ?4.
      values.push_back(primaryKey);
      failed = run(*update, values);
    }
    if (failed) return failed;
  }
  return std::nullopt;
}

std::optional<SqliteError> SqliteObjectContext::writeInserts(std::vector<std::int64_t>& primaryKeys) {
  // inserted_ can mix entities, so one statement per entity is kept while the insertion order is
  // followed.
  std::map<const EntityDescription*, SqliteStatement> statements;
  for (const auto& object : inserted_) {
    const auto* entity = &object->entity();
    auto statement = statements.find(entity);
    if (statement == statements.end()) {
      statement = statements.emplace(entity, database_->prepare(SqliteSchema::insertSql(*entity))).first;
    }
    if (auto failed = run(statement->second, object->values())) return failed;
    // Must be read before the next insert replaces it. It is the object's key because the pk
    // column is an INTEGER PRIMARY KEY, SQLite's alias for the row id.
    primaryKeys.push_back(database_->lastInsertRowId());
  }
  return std::nullopt;
}

void SqliteObjectContext::applySaved(const std::vector<std::int64_t>& primaryKeys) {
  for (auto& [name, registry] : registered_) {
    std::erase_if(registry, [](auto& entry) {
      auto& [primaryKey, object] = entry;
      if (object->isDeleted()) {
        object->detach();
        return true;
      }
      if (object->isChanged()) object->markSaved(primaryKey);
      return false;
    });
  }
  // Deleted entries have to be gone by now, because SQLite can reuse a row id. If row 3 was the
  // highest and is deleted, the insert in the same save may get 3 again; the old object is already
  // detached and its slot is free.
  for (std::size_t index = 0; index < inserted_.size(); ++index) {
    inserted_[index]->markSaved(primaryKeys[index]);
    registered_[inserted_[index]->entityName()][primaryKeys[index]] = inserted_[index];
  }
  inserted_.clear();
}

void SqliteObjectContext::forgetUnusedObjects() {
  // Unchanged objects nobody else holds are read again from their rows when
  // next fetched, so the context does not grow with every fetch.
  for (auto& [name, registry] : registered_) {
    std::erase_if(registry, [](const auto& entry) {
      const auto& object = entry.second;
      // A count of 1 is the registry's own pointer. Changed and deleted objects stay even if
      // nobody else holds them, because their unsaved state exists nowhere else.
      return object.use_count() == 1 && !object->isChanged() && !object->isDeleted();
    });
  }
}

}  // namespace klaxo::platform::linux_adapter
