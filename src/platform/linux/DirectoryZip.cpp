/*
 * Packs a directory tree into a new archive in the temporary directory, and adds up the file sizes
 * of a tree. Both walks judge links by themselves, not by their targets. While the tree is walked,
 * libzip only notes names and sources; it reads the contents and writes the archive in zip_close,
 * so the files must stay in place until then. A failure at any step discards the archive and
 * removes the target.
 */
#include <sys/stat.h>
#include <zip.h>

#include <cerrno>
#include <memory>

#include "platform/linux/DirectoryFileSystem.h"

// The ZIP half of the file system: a directory tree as one archive.
namespace klaxo::platform::linux_adapter {
namespace {

// zip_discard frees the archive without writing it, which suits every early exit. After a
// successful zip_close the handle is already freed and must be released instead.
struct ZipDiscarder {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipDiscarder>;

// The code is 0 because libzip's reasons are not errno values. The reason is copied, so the Error
// outlives the archive that owns the text.
Error zipError(const std::string& what, const std::filesystem::path& path, const char* reason) {
  return Error{.domain = kFileErrorDomain, .code = 0, .description = what + " " + path.string() + ": " + reason};
}

// The archive's name of the directory itself: its last component.
std::string rootName(const std::filesystem::path& directory) {
  // "/a/b/" has an empty last component, so its parent "/a/b" supplies the name "b".
  auto normal = directory.lexically_normal();
  if (normal.filename().empty()) normal = normal.parent_path();
  return normal.filename().string();
}

std::optional<Error> addFile(zip_t* archive, const std::filesystem::path& file, const std::string& name) {
  // Offset 0 and length -1 mean the whole file.
  zip_source_t* source = zip_source_file(archive, file.c_str(), 0, -1);
  if (source == nullptr) return zipError("Cannot read", file, zip_strerror(archive));
  // On success the archive takes over the source; only after a failure is it still ours to free.
  if (zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
    zip_source_free(source);
    return zipError("Cannot add", file, zip_strerror(archive));
  }
  return std::nullopt;
}

// Adds every directory and regular file below `directory`; other kinds of
// entries (links, sockets) are left out.
std::optional<Error> addTree(zip_t* archive, const std::filesystem::path& directory, const std::string& root) {
  std::error_code error;
  std::filesystem::recursive_directory_iterator walk(directory, error);
  const std::filesystem::recursive_directory_iterator end{};
  for (; !error && walk != end; walk.increment(error)) {
    // For the directory /d/photos, the file /d/photos/a/b.txt becomes "photos/a/b.txt".
    const auto name = root + "/" + walk->path().lexically_relative(directory).generic_string();
    const auto status = walk->symlink_status(error);
    // Leaves before the increment, which would overwrite the error.
    if (error) break;
    if (std::filesystem::is_directory(status)) {
      // Directories get entries of their own, so empty ones survive in the archive.
      if (zip_dir_add(archive, (name + "/").c_str(), ZIP_FL_ENC_UTF_8) < 0) {
        return zipError("Cannot add", walk->path(), zip_strerror(archive));
      }
    } else if (std::filesystem::is_regular_file(status)) {
      if (auto failure = addFile(archive, walk->path(), name)) return failure;
    }
  }
  if (error) return fileError(error.value(), "Cannot read the directory", directory);
  return std::nullopt;
}

}  // namespace

FileResult<std::uint64_t> DirectoryFileSystem::sizeOfTree(const std::filesystem::path& directory) {
  std::uint64_t bytes = 0;
  std::error_code error;
  std::filesystem::recursive_directory_iterator walk(directory, error);
  const std::filesystem::recursive_directory_iterator end{};
  for (; !error && walk != end; walk.increment(error)) {
    const auto status = walk->symlink_status(error);
    if (error) break;
    if (std::filesystem::is_regular_file(status)) {
      // On failure file_size returns the largest possible value, so the error is checked before
      // adding.
      const auto size = walk->file_size(error);
      if (error) break;
      bytes += size;
    }
  }
  if (error) return fileError(error.value(), "Cannot read the directory", directory);
  return bytes;
}

FileResult<std::filesystem::path> DirectoryFileSystem::zipDirectoryForUploading(
    const std::filesystem::path& directory) {
  struct stat status {};
  // stat follows links, so a link to a directory is accepted as the root.
  if (::stat(directory.c_str(), &status) != 0) return fileError(errno, "Cannot read the directory", directory);
  if (!S_ISDIR(status.st_mode)) return fileError(ENOTDIR, "Cannot read the directory", directory);
  std::error_code ignored;
  // A failure here shows up when the archive cannot be written.
  std::filesystem::create_directories(temporaryDirectory(), ignored);
  const auto target = freshTemporaryPath("upload-", ".zip");
  int code = 0;
  ZipHandle archive(zip_open(target.c_str(), ZIP_CREATE | ZIP_EXCL, &code));
  if (!archive) {
    // There is no archive to ask for the reason, so the code is turned into text through a
    // temporary error object, and copied before that is freed.
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    auto failure = zipError("Cannot create", target, zip_error_strerror(&error));
    zip_error_fini(&error);
    return failure;
  }
  const auto root = rootName(directory);
  std::optional<Error> failure;
  if (zip_dir_add(archive.get(), (root + "/").c_str(), ZIP_FL_ENC_UTF_8) < 0) {
    failure = zipError("Cannot add", directory, zip_strerror(archive.get()));
  }
  if (!failure) failure = addTree(archive.get(), directory, root);
  // A failed zip_close leaves the archive open, so its error text can still be read and the handle
  // must still be discarded.
  if (!failure && zip_close(archive.get()) != 0) {
    failure = zipError("Cannot write", target, zip_strerror(archive.get()));
  } else if (!failure) {
    static_cast<void>(archive.release());  // closed
  }
  if (failure) {
    archive.reset();
    std::filesystem::remove(target, ignored);
    return *failure;
  }
  return target;
}

}  // namespace klaxo::platform::linux_adapter
