#include "platform/linux/SqliteObjectStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/FileDescriptor.h"
#include "platform/linux/PrivateFiles.h"
#include "platform/linux/ProblemReport.h"

namespace klaxo::platform::linux_adapter {

namespace {

Error unusable(const std::filesystem::path& path, const std::string& reason) {
  return Error{.description = "Cannot use the store file " + path.string() + ": " + reason};
}

// The process holding a lock on file, when one other than this process does.
std::optional<pid_t> lockHolder(const std::filesystem::path& file) {
  const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 0;  // the whole file, SQLite's lock bytes included
  if (::fcntl(fd.get(), F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) return probe.l_pid;
  return std::nullopt;
}

// Another process that has the store open through SQLite: it holds a lock on
// the shared-memory index of the write-ahead log while its connection is
// open, or on the file itself (during a transaction, or for good in
// exclusive locking mode). Locks of this process never show here.
// REQUIRES: this process has no connection to the file, since closing the
// probe would drop its locks.
std::optional<pid_t> otherProcessHolding(const std::filesystem::path& path) {
  auto index = path;
  index += "-shm";
  if (auto holder = lockHolder(index)) return holder;
  return lockHolder(path);
}

// SQLite creates the store file with the umask's mode and its journal, log
// and index files with the store file's, so a private store file, made
// before SQLite opens it, keeps them all private; existing ones are fixed.
void makeStoreFilesPrivate(const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kPrivateFileMode));
  if (fd.get() >= 0) ::fchmod(fd.get(), kPrivateFileMode);
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    auto file = path;
    file += suffix;
    makePrivateIfPresent(file);
  }
}

}  // namespace

SqliteObjectStore::SqliteObjectStore(const DataModel& model) : schema_(model), context_(schema_.model()) {}

std::optional<Error> SqliteObjectStore::addSQLiteStore(const std::filesystem::path& path) {
  if (path_) return Error{.description = "A store has already been added: " + path_->string()};
  path_ = path;
  auto failure = open(path);
  // Without the store the areas of interest are neither kept nor shown; the
  // user has to hear of it.
  if (failure) reportProblem(failure->description);
  return failure;
}

std::optional<Error> SqliteObjectStore::open(const std::filesystem::path& path) {
  makeStoreFilesPrivate(path);
  auto database = std::make_unique<SqliteDatabase>(SqliteDatabase::open(path));
  if (!database->isOpen()) return unusable(path, "it cannot be opened: " + database->openError()->describe());
  if (auto reason = schema_.prepareFile(*database)) return unusable(path, *reason);
  database_ = std::move(database);
  context_.attach(database_.get());
  return std::nullopt;
}

std::optional<Error> SqliteObjectStore::resetPersistentStores() {
  if (!path_) return Error{.description = "No store has been added, so there is none to reset"};
  context_.attach(nullptr);
  // Closing first lets SQLite finish with the files before they go.
  database_.reset();
  if (auto holder = otherProcessHolding(*path_)) return emptyInPlace(*holder);
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    auto file = *path_;
    file += suffix;
    std::error_code error;
    std::filesystem::remove(file, error);
    if (error) return unusable(file, "it cannot be removed: " + error.message());
  }
  return open(*path_);
}

std::optional<Error> SqliteObjectStore::emptyInPlace(pid_t holder) {
  // Removing the file would pull it from under the other process; its rows
  // go through SQLite instead, which that process sees as an ordinary change.
  const std::string kept =
      "The store file " + path_->string() + " is held by another process (pid " + std::to_string(holder) + "); kept it";
  if (auto failure = open(*path_)) {
    reportProblem(kept + ", but it cannot be opened again: " + failure->description);
    return failure;
  }
  if (auto failure = deleteEveryRow()) {
    reportProblem(kept + ", but its rows cannot be deleted: " + failure->describe());
    return unusable(*path_, "its rows cannot be deleted: " + failure->describe());
  }
  reportProblem(kept + " and deleted its rows instead of removing it.");
  return std::nullopt;
}

std::optional<SqliteError> SqliteObjectStore::deleteEveryRow() {
  SqliteTransaction transaction(*database_);
  if (transaction.beginError()) return transaction.beginError();
  for (const auto& entity : schema_.model().entities()) {
    if (auto failure = database_->execute("DELETE FROM " + SqliteSchema::quoted(entity.name))) return failure;
  }
  return transaction.commit();
}

}  // namespace klaxo::platform::linux_adapter
