#include "platform/linux/SqliteObjectStore.h"

namespace klaxo::platform::linux_adapter {

namespace {

StoreError unusable(const std::filesystem::path& path, const std::string& reason) {
  return StoreError{"Cannot use the store file " + path.string() + ": " + reason};
}

}  // namespace

SqliteObjectStore::SqliteObjectStore() : schema_(SqliteSchema::klaxoMobile()), context_(schema_.model()) {}

std::optional<StoreError> SqliteObjectStore::addSQLiteStore(const std::filesystem::path& path) {
  if (path_) return StoreError{"A store has already been added: " + path_->string()};
  path_ = path;
  return open(path);
}

std::optional<StoreError> SqliteObjectStore::open(const std::filesystem::path& path) {
  auto database = std::make_unique<SqliteDatabase>(SqliteDatabase::open(path));
  if (!database->isOpen()) return unusable(path, "it cannot be opened: " + database->openError()->describe());
  if (auto reason = schema_.prepareFile(*database)) return unusable(path, *reason);
  database_ = std::move(database);
  context_.attach(database_.get());
  return std::nullopt;
}

std::optional<StoreError> SqliteObjectStore::resetPersistentStores() {
  if (!path_) return StoreError{"No store has been added, so there is none to reset"};
  context_.attach(nullptr);
  // Closing first lets SQLite finish with the files before they go.
  database_.reset();
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    auto file = *path_;
    file += suffix;
    std::error_code error;
    std::filesystem::remove(file, error);
    if (error) return unusable(file, "it cannot be removed: " + error.message());
  }
  return open(*path_);
}

}  // namespace klaxo::platform::linux_adapter
