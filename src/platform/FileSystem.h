#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/Error.h"

namespace klaxo::platform {

// Error domain of failed file operations; the code is the system's errno
// when there is one.
inline constexpr const char* kFileErrorDomain = "klaxo.file";

template <typename T>
using FileResult = std::variant<T, Error>;

// Bytes of a file lent to a reader, valid while the view lives: a read-only
// mapping of the file where the platform can map it, else a copy.
class FileView {
 public:
  // Keeps the bytes alive (a mapping, a buffer); dropping it releases them.
  class Owner {
   public:
    virtual ~Owner() = default;
  };

  FileView() = default;
  FileView(std::string_view bytes, std::unique_ptr<Owner> owner) : bytes_(bytes), owner_(std::move(owner)) {}
  FileView(FileView&& other) noexcept : bytes_(std::exchange(other.bytes_, {})), owner_(std::move(other.owner_)) {}
  FileView& operator=(FileView&& other) noexcept {
    bytes_ = std::exchange(other.bytes_, {});
    owner_ = std::move(other.owner_);
    return *this;
  }

  std::string_view bytes() const { return bytes_; }
  bool empty() const { return bytes_.empty(); }

 private:
  std::string_view bytes_;
  std::unique_ptr<Owner> owner_;
};

// A file read piece by piece.
class InputFile {
 public:
  virtual ~InputFile() = default;
  // Replaces `chunk` with the next bytes, at most maxBytes; an empty chunk
  // means the end of the file. Returns the error when reading fails.
  virtual std::optional<Error> read(std::string& chunk, std::size_t maxBytes) = 0;
  // The next bytes, at most maxBytes, without copying them where the
  // platform can; an empty view means the end of the file. This copy of
  // them is the fallback.
  virtual FileResult<FileView> readView(std::size_t maxBytes);
};

// A file written piece by piece. Dropping it unclosed closes it silently.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  virtual std::optional<Error> write(std::string_view bytes) = 0;
  // Flushes and closes; the file is complete only when this succeeds.
  virtual std::optional<Error> close() = 0;
};

// The application's directories and the file operations the core needs.
// Paths are absolute. Files the core creates are readable by the user only.
// Thread safety: every method may be called from any thread.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // The data directory holds Documents/, Preferences/ and Keychain/.
  virtual std::filesystem::path dataDirectory() const = 0;
  virtual std::filesystem::path documentsDirectory() const = 0;
  virtual std::filesystem::path temporaryDirectory() const = 0;

  // Whether anything (file, directory, ...) exists at path.
  virtual bool exists(const std::filesystem::path& path) const = 0;
  // The entries of a directory (full paths), in no particular order.
  virtual FileResult<std::vector<std::filesystem::path>> contentsOfDirectory(const std::filesystem::path& path) = 0;
  // Creates one directory; its parent must exist.
  virtual std::optional<Error> createDirectory(const std::filesystem::path& path) = 0;
  // Writes the whole file, replacing any existing one.
  virtual std::optional<Error> writeFile(const std::filesystem::path& path, std::string_view bytes) = 0;
  // The whole file; an error when it is longer than maxBytes.
  virtual FileResult<std::string> readFile(const std::filesystem::path& path, std::size_t maxBytes) = 0;
  virtual FileResult<std::unique_ptr<InputFile>> openForReading(const std::filesystem::path& path) = 0;
  // Creates or truncates the file.
  virtual FileResult<std::unique_ptr<OutputFile>> createFile(const std::filesystem::path& path) = 0;
  // Removes a file, or a directory with everything in it. Removing what does
  // not exist succeeds.
  virtual std::optional<Error> removeItem(const std::filesystem::path& path) = 0;
  // Renames within one volume; an existing file at `to` is replaced.
  virtual std::optional<Error> moveItem(const std::filesystem::path& from, const std::filesystem::path& to) = 0;

  // The "read a directory for uploading" service: a ZIP archive of the
  // directory tree (entries under the directory's own name), written to a
  // new file in the temporary directory that the caller then owns.
  virtual FileResult<std::filesystem::path> zipDirectoryForUploading(const std::filesystem::path& directory) = 0;
  // The bytes of the regular files in a directory tree, as the upload
  // service would archive them (symbolic links are not followed).
  virtual FileResult<std::uint64_t> sizeOfTree(const std::filesystem::path& directory) = 0;
  // A fresh, empty directory on the same volume as `item`, made for placing
  // a replacement of it; the caller owns and removes it.
  virtual FileResult<std::filesystem::path> makeReplacementDirectory(const std::filesystem::path& item) = 0;
};

}  // namespace klaxo::platform
