/*
 * Wraps SQLite's connection and statement handles in owning objects and reports SQLite's failures
 * as values. A database runs plain SQL or prepares statements; a statement is bound, stepped and
 * read row by row, and reset before it runs again. A transaction sends its begin, commit and
 * rollback through the database's execute(). Statements and transactions only refer to their
 * database, so it has to stay open while they are in use.
 */
#include "platform/linux/Sqlite.h"

#include <sqlite3.h>

namespace klaxo::platform::linux_adapter {

std::string SqliteError::describe() const { return message + " (code " + std::to_string(code) + ")"; }

void SqliteStatement::Finalizer::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

SqliteStatement::SqliteStatement(sqlite3* database, sqlite3_stmt* statement, std::optional<SqliteError> error)
    : database_(database), handle_(statement), error_(std::move(error)) {}

void SqliteStatement::fail(int code) {
  // The connection keeps only its latest error, so this must follow the failing call directly.
  error_ = SqliteError{code, database_ ? sqlite3_errmsg(database_) : sqlite3_errstr(code)};
}

bool SqliteStatement::bind(int index, const nlohmann::json& value) {
  if (!handle_) return false;
  // This value survives only when no branch below takes the JSON kind, such as an array or an
  // object, which is how the check after the branches recognises it.
  int result = SQLITE_MISMATCH;
  sqlite3_stmt* statement = handle_.get();
  if (value.is_null()) {
    result = sqlite3_bind_null(statement, index);
  } else if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    // SQLITE_TRANSIENT makes SQLite copy the text, since the JSON value may be gone before the
    // statement runs.
    result = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } else if (value.is_number_float()) {
    // Floats are tested before numbers in general, because is_number() is true for them too and
    // 2.5 would be bound as 2.
    result = sqlite3_bind_double(statement, index, value.get<double>());
  } else if (value.is_number() || value.is_boolean()) {
    result = sqlite3_bind_int64(statement, index, value.get<sqlite3_int64>());
  }
  if (result == SQLITE_OK) return true;
  if (result == SQLITE_MISMATCH) {
    error_ = SqliteError{result, "a " + std::string(value.type_name()) + " cannot be stored"};
  } else {
    fail(result);
  }
  return false;
}

SqliteStatement::Step SqliteStatement::step() {
  if (!handle_) return Step::Failed;
  int result = sqlite3_step(handle_.get());
  if (result == SQLITE_ROW) return Step::Row;
  if (result == SQLITE_DONE) return Step::Done;
  fail(result);
  return Step::Failed;
}

void SqliteStatement::reset() {
  if (!handle_) return;
  sqlite3_reset(handle_.get());
  // sqlite3_reset keeps the bindings; clearing them makes a parameter that is not bound again null
  // instead of its former value.
  sqlite3_clear_bindings(handle_.get());
}

int SqliteStatement::columnCount() const { return handle_ ? sqlite3_column_count(handle_.get()) : 0; }

nlohmann::json SqliteStatement::column(int index) const {
  // Needs a current row, so step() must have returned Row. The index counts from 0, while bind()
  // counts from 1.
  sqlite3_stmt* statement = handle_.get();
  switch (sqlite3_column_type(statement, index)) {
    case SQLITE_INTEGER: return sqlite3_column_int64(statement, index);
    case SQLITE_FLOAT: return sqlite3_column_double(statement, index);
    case SQLITE_TEXT: {
      // Texts may hold NUL bytes, so the length comes from SQLite.
      auto text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
      // Asked after sqlite3_column_text, so the count is that of the UTF-8 text returned there.
      return std::string(text, std::size_t(sqlite3_column_bytes(statement, index)));
    }
    // Blobs come out as null, like SQL nulls.
    default: return nullptr;
  }
}

// sqlite3_close_v2 puts off the real closing until the last statement is finalized, so a statement
// may be destroyed after its database.
void SqliteDatabase::Closer::operator()(sqlite3* database) const { sqlite3_close_v2(database); }

SqliteDatabase SqliteDatabase::open(const std::filesystem::path& path) {
  SqliteDatabase database;
  sqlite3* handle = nullptr;
  int result = sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // SQLite hands out a handle even when opening fails; it must still be closed.
  std::unique_ptr<sqlite3, Closer> owned(handle);
  if (result != SQLITE_OK) {
    // The message is copied before the handle closes on return. The handle is null only when
    // SQLite could not allocate it.
    database.openError_ = SqliteError{result, handle ? sqlite3_errmsg(handle) : sqlite3_errstr(result)};
    return database;
  }
  // From here on error codes are the detailed ones: a broken unique constraint gives 2067, not 19.
  // The low byte is still the general code (2067 & 255 = 19).
  sqlite3_extended_result_codes(handle, 1);
  database.handle_ = std::move(owned);
  return database;
}

SqliteError SqliteDatabase::currentError(int code) const {
  return SqliteError{code, handle_ ? sqlite3_errmsg(handle_.get()) : "the database is not open"};
}

std::optional<SqliteError> SqliteDatabase::execute(const std::string& sql) {
  if (!handle_) return currentError(SQLITE_MISUSE);
  // Stops at the first statement that fails; those before it keep their effect unless a
  // transaction surrounds them.
  int result = sqlite3_exec(handle_.get(), sql.c_str(), nullptr, nullptr, nullptr);
  if (result != SQLITE_OK) return currentError(result);
  return std::nullopt;
}

SqliteStatement SqliteDatabase::prepare(const std::string& sql) {
  if (!handle_) return SqliteStatement(nullptr, nullptr, currentError(SQLITE_MISUSE));
  sqlite3_stmt* statement = nullptr;
  // Compiles only the first statement of the text; several at once need execute().
  int result = sqlite3_prepare_v2(handle_.get(), sql.c_str(), int(sql.size()), &statement, nullptr);
  if (result != SQLITE_OK) {
    sqlite3_finalize(statement);
    return SqliteStatement(handle_.get(), nullptr, currentError(result));
  }
  return SqliteStatement(handle_.get(), statement, std::nullopt);
}

std::optional<std::int64_t> SqliteDatabase::queryInteger(const std::string& sql, SqliteError* error) {
  auto statement = prepare(sql);
  // A failed prepare needs no check of its own: step() then returns Failed and the error from
  // preparing is still there.
  auto step = statement.step();
  if (step == SqliteStatement::Step::Row) {
    auto value = statement.column(0);
    if (value.is_number_integer()) return value.get<std::int64_t>();
  }
  // Without an SQLite error the query gave no row or no integer, as "SELECT max(id) FROM t" gives
  // null for an empty table.
  if (error) {
    *error = statement.error().value_or(SqliteError{SQLITE_MISMATCH, "no whole number from: " + sql});
  }
  return std::nullopt;
}

std::int64_t SqliteDatabase::lastInsertRowId() const { return handle_ ? sqlite3_last_insert_rowid(handle_.get()) : 0; }

SqliteTransaction::SqliteTransaction(SqliteDatabase& database) : database_(database) {
  beginError_ = database_.execute("BEGIN IMMEDIATE");
  // Stays false when BEGIN fails, for instance inside another transaction, so the destructor does
  // not roll that one back.
  open_ = !beginError_;
}

SqliteTransaction::~SqliteTransaction() {
  if (open_) database_.execute("ROLLBACK");
}

std::optional<SqliteError> SqliteTransaction::commit() {
  // A second commit after a successful one ends here with SQLITE_MISUSE.
  if (!open_) return beginError_.value_or(SqliteError{SQLITE_MISUSE, "the transaction is not open"});
  // A failed COMMIT leaves the transaction open; the destructor rolls it back.
  auto error = database_.execute("COMMIT");
  if (!error) open_ = false;
  return error;
}

}  // namespace klaxo::platform::linux_adapter
