#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace klaxo::platform::linux_adapter {

// A failure reported by SQLite: its result code and message.
struct SqliteError {
  int code = 0;
  std::string message;

  // "message (code N)".
  std::string describe() const;
};

// One prepared statement, the sole owner of its sqlite3_stmt. Values are
// always bound as parameters; SQL text never carries a value.
// Thread safety: used by one thread at a time, like its database.
class SqliteStatement {
 public:
  enum class Step { Row, Done, Failed };

  // Whether preparing succeeded; error() tells why not.
  bool ok() const { return handle_ != nullptr; }
  const std::optional<SqliteError>& error() const { return error_; }

  // Binds a JSON text, number or null to the 1-based parameter index.
  // Booleans bind as 0 or 1; other kinds fail.
  bool bind(int index, const nlohmann::json& value);
  // Runs to the next row; on Failed, error() holds the reason.
  Step step();
  // Makes the statement ready to run again with new bindings.
  void reset();

  int columnCount() const;
  // The column of the current row: null, an integer, a double or a text.
  nlohmann::json column(int index) const;

 private:
  friend class SqliteDatabase;
  struct Finalizer {
    void operator()(sqlite3_stmt* statement) const;
  };
  SqliteStatement(sqlite3* database, sqlite3_stmt* statement, std::optional<SqliteError> error);
  void fail(int code);

  sqlite3* database_;
  std::unique_ptr<sqlite3_stmt, Finalizer> handle_;
  std::optional<SqliteError> error_;
};

// One database connection, the sole owner of its sqlite3 handle.
// Thread safety: used by one thread at a time.
class SqliteDatabase {
 public:
  // Opens the file for reading and writing, creating it when missing. The
  // result may hold no connection; openError() then tells why.
  static SqliteDatabase open(const std::filesystem::path& path);

  bool isOpen() const { return handle_ != nullptr; }
  const std::optional<SqliteError>& openError() const { return openError_; }

  // Runs SQL without values (one or more statements); rows are discarded.
  std::optional<SqliteError> execute(const std::string& sql);
  SqliteStatement prepare(const std::string& sql);
  // The first column of the first row of a query, as an integer.
  std::optional<std::int64_t> queryInteger(const std::string& sql, SqliteError* error);
  std::int64_t lastInsertRowId() const;

 private:
  struct Closer {
    void operator()(sqlite3* database) const;
  };
  SqliteError currentError(int code) const;

  std::unique_ptr<sqlite3, Closer> handle_;
  std::optional<SqliteError> openError_;
};

// A write transaction ("BEGIN IMMEDIATE", so the write lock is taken up
// front) that rolls back unless committed.
class SqliteTransaction {
 public:
  explicit SqliteTransaction(SqliteDatabase& database);
  ~SqliteTransaction();
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;

  // Set when the transaction could not begin.
  const std::optional<SqliteError>& beginError() const { return beginError_; }
  std::optional<SqliteError> commit();

 private:
  SqliteDatabase& database_;
  std::optional<SqliteError> beginError_;
  bool open_ = false;
};

}  // namespace klaxo::platform::linux_adapter
