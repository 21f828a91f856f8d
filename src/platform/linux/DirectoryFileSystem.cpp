/*
 * Carries out file operations below one data directory with POSIX calls and std::filesystem, and
 * hands failures of these operations back as Error values built by fileError. openForReading and
 * createFile wrap a new descriptor in a stream object that owns it, and readFile and writeFile are
 * built on those two. The object keeps no state besides the data directory's path. Names from
 * freshTemporaryPath are not reserved, so whoever creates the item must use a call that fails when
 * the name is taken.
 */
#include "platform/linux/DirectoryFileSystem.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "base/FileDescriptor.h"
#include "platform/linux/PrivateFiles.h"

namespace klaxo::platform::linux_adapter {
namespace {

// How much readFile asks for at a time: 1,048,576 bytes. A regular file of 2.5 MiB normally takes
// four reads: two full ones, a half one and the empty one that marks the end.
constexpr std::size_t kReadPiece = 1 << 20;

class PosixInputFile : public InputFile {
 public:
  PosixInputFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  std::optional<Error> read(std::string& chunk, std::size_t maxBytes) override {
    // The kernel writes straight into the string, so it is sized to the maximum first and cut to
    // the real count afterwards. A count of 0 leaves it empty, which is how callers recognize the
    // end.
    chunk.resize(maxBytes);
    for (;;) {
      const ssize_t count = ::read(fd_.get(), chunk.data(), maxBytes);
      if (count >= 0) {
        chunk.resize(static_cast<std::size_t>(count));
        return std::nullopt;
      }
      // A signal that interrupts read before any data arrived has consumed nothing, so trying
      // again loses no bytes.
      if (errno != EINTR) {
        chunk.clear();
        return fileError(errno, "Cannot read", path_);
      }
    }
  }

  // Maps what a regular file holds past the read position, which saves the
  // copy a read makes; anything else (a pipe, a file of the kernel's, a file
  // that grew, a failed mapping) is read as usual. The file must not be cut
  // short by another process while the view lives: the core maps only files
  // it made itself in its own directories.
  FileResult<FileView> readView(std::size_t maxBytes) override {
    struct stat status {};
    // Moving by 0 only asks for the position; on a pipe it fails and leads to the ordinary read.
    const off_t position = ::lseek(fd_.get(), 0, SEEK_CUR);
    // Files under /proc report size 0 and so fail the size test. So does a file already read to
    // its end, where the fallback reports the end. mmap also refuses a length of 0.
    if (position < 0 || ::fstat(fd_.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= position ||
        maxBytes == 0) {
      return InputFile::readView(maxBytes);
    }
    // With 10,000 bytes in the file, position 4,000 and maxBytes 8,192, the view covers the
    // remaining 6,000.
    const auto length = std::min(maxBytes, static_cast<std::size_t>(status.st_size - position));
    auto mapping = MappedRange::map(fd_.get(), position, length);
    if (!mapping) return InputFile::readView(maxBytes);
    // Mapping does not move the descriptor's position. Without this step the next read would
    // return the same bytes again.
    if (::lseek(fd_.get(), static_cast<off_t>(length), SEEK_CUR) < 0) return fileError(errno, "Cannot read", path_);
    // Taken before the move below, since the order in which arguments are evaluated could
    // otherwise empty the pointer first. The view stays valid because moving the pointer leaves
    // the mapping where it is.
    const auto bytes = mapping->bytes();
    return FileView(bytes, std::move(mapping));
  }

 private:
  // A read-only, private mapping of part of a file, faulted in at once (one
  // call instead of a fault per page), unmapped when dropped.
  class MappedRange : public FileView::Owner {
   public:
    static std::unique_ptr<MappedRange> map(int fd, off_t position, std::size_t length) {
      const auto page = static_cast<off_t>(::sysconf(_SC_PAGESIZE));
      // mmap accepts only offsets that are multiples of the page size. With 4,096-byte pages,
      // position 10,000 gives start 8,192 and 1,808 skipped bytes, which bytes() leaves out again.
      const off_t start = position - position % page;
      const auto skipped = static_cast<std::size_t>(position - start);
      void* address = ::mmap(nullptr, skipped + length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, start);
      if (address == MAP_FAILED) return nullptr;
      return std::make_unique<MappedRange>(address, skipped, length);
    }
    MappedRange(void* address, std::size_t skipped, std::size_t length)
        : address_(address), skipped_(skipped), length_(length) {}
    // Must cover the range mmap returned, skipped bytes included.
    ~MappedRange() override { ::munmap(address_, skipped_ + length_); }
    // A copy would unmap the same range twice.
    MappedRange(const MappedRange&) = delete;
    MappedRange& operator=(const MappedRange&) = delete;
    std::string_view bytes() const { return {static_cast<const char*>(address_) + skipped_, length_}; }

   private:
    void* address_;
    std::size_t skipped_;
    std::size_t length_;
  };

  FileDescriptor fd_;
  std::filesystem::path path_;
};

class PosixOutputFile : public OutputFile {
 public:
  PosixOutputFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  std::optional<Error> write(std::string_view bytes) override {
    // write may take fewer bytes than offered, so the loop goes on with the rest. After an error,
    // the part already written stays in the file.
    while (!bytes.empty()) {
      const ssize_t count = ::write(fd_.get(), bytes.data(), bytes.size());
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) return fileError(errno, "Cannot write", path_);
      bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return std::nullopt;
  }
  std::optional<Error> close() override {
    if (fd_.get() < 0) return std::nullopt;
    // Some file systems report a failed write only at close, so the result counts as a write
    // error.
    if (fd_.close() != 0) return fileError(errno, "Cannot write", path_);
    return std::nullopt;
  }

 private:
  FileDescriptor fd_;
  std::filesystem::path path_;
};

}  // namespace

// Also takes values from std::error_code, which on Linux are errno numbers for file system
// failures.
Error fileError(int code, const std::string& what, const std::filesystem::path& path) {
  return Error{
      .domain = kFileErrorDomain, .code = code, .description = what + " " + path.string() + ": " + std::strerror(code)};
}

DirectoryFileSystem::DirectoryFileSystem(std::filesystem::path dataDirectory) : data_(std::move(dataDirectory)) {
  // The data directory comes first because the other two lie inside it.
  for (const auto& directory : {data_, documentsDirectory(), temporaryDirectory()}) makePrivateDirectory(directory);
}

bool DirectoryFileSystem::exists(const std::filesystem::path& path) const {
  struct stat status {};
  // lstat looks at a link itself, so a dangling link counts as existing. Any failure, a missing
  // search permission included, reads as absent.
  return ::lstat(path.c_str(), &status) == 0;
}

FileResult<std::vector<std::filesystem::path>> DirectoryFileSystem::contentsOfDirectory(
    const std::filesystem::path& path) {
  std::vector<std::filesystem::path> entries;
  std::error_code error;
  std::filesystem::directory_iterator walk(path, error);
  // The error is tested before each step, and a walk that fails midway returns the error instead
  // of a partial list.
  for (const std::filesystem::directory_iterator end{}; !error && walk != end; walk.increment(error)) {
    entries.push_back(walk->path());
  }
  if (error) return fileError(error.value(), "Cannot read the directory", path);
  return entries;
}

std::optional<Error> DirectoryFileSystem::createDirectory(const std::filesystem::path& path) {
  // Creates one level only, and an existing path is an error (EEXIST). The umask can take bits
  // from mkdir's mode, hence the chmod after it.
  if (::mkdir(path.c_str(), kPrivateDirectoryMode) != 0) return fileError(errno, "Cannot create the directory", path);
  ::chmod(path.c_str(), kPrivateDirectoryMode);
  return std::nullopt;
}

std::optional<Error> DirectoryFileSystem::writeFile(const std::filesystem::path& path, std::string_view bytes) {
  auto created = createFile(path);
  if (auto* error = std::get_if<Error>(&created)) return *error;
  auto& file = std::get<std::unique_ptr<OutputFile>>(created);
  if (auto error = file->write(bytes)) return error;
  // Closed here rather than by the destructor, so that a late write error reaches the caller.
  return file->close();
}

FileResult<std::string> DirectoryFileSystem::readFile(const std::filesystem::path& path, std::size_t maxBytes) {
  auto opened = openForReading(path);
  if (auto* error = std::get_if<Error>(&opened)) return *error;
  auto& file = std::get<std::unique_ptr<InputFile>>(opened);
  std::string whole;
  std::string chunk;
  for (;;) {
    if (auto error = file->read(chunk, kReadPiece)) return *error;
    if (chunk.empty()) return whole;
    // whole never grows past maxBytes, so the subtraction cannot wrap. With a limit of 1,500,000,
    // a first full piece leaves room for 451,424 bytes; a file of exactly the limit passes.
    if (chunk.size() > maxBytes - whole.size()) return fileError(EFBIG, "Too large to read whole:", path);
    whole += chunk;
  }
}

FileResult<std::unique_ptr<InputFile>> DirectoryFileSystem::openForReading(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fileError(errno, "Cannot open", path);
  return std::unique_ptr<InputFile>(std::make_unique<PosixInputFile>(fd, path));
}

FileResult<std::unique_ptr<OutputFile>> DirectoryFileSystem::createFile(const std::filesystem::path& path) {
  // The mode given to open applies only to a new file and passes through the umask. The fchmod
  // sets it for an existing, truncated file too.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return fileError(errno, "Cannot create", path);
  ::fchmod(fd, kPrivateFileMode);
  return std::unique_ptr<OutputFile>(std::make_unique<PosixOutputFile>(fd, path));
}

std::optional<Error> DirectoryFileSystem::removeItem(const std::filesystem::path& path) {
  std::error_code error;
  // A path that does not exist is no error, and a link is removed without touching its target.
  std::filesystem::remove_all(path, error);
  if (error) return fileError(error.value(), "Cannot remove", path);
  return std::nullopt;
}

std::optional<Error> DirectoryFileSystem::moveItem(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Replaces an existing file at the target in one step, but fails with EXDEV across file systems.
  if (::rename(from.c_str(), to.c_str()) != 0) return fileError(errno, "Cannot move " + from.string() + " to", to);
  return std::nullopt;
}

std::filesystem::path DirectoryFileSystem::freshTemporaryPath(const std::string& prefix,
                                                              const std::string& suffix) const {
  std::random_device random;
  for (;;) {
    char name[32];
    // Two 32-bit values as 16 hex digits plus the terminator need 17 of the 32 bytes; 0x1f and
    // 0xabc give "0000001f00000abc".
    std::snprintf(name, sizeof name, "%08x%08x", random(), random());
    auto candidate = temporaryDirectory() / std::string(prefix).append(name).append(suffix);
    if (!exists(candidate)) return candidate;
  }
}

FileResult<std::filesystem::path> DirectoryFileSystem::makeReplacementDirectory(const std::filesystem::path&) {
  // Every item the core places lives below the data directory, whose tmp/
  // is on the same volume.
  createMissingPrivateDirectories(temporaryDirectory());
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto candidate = freshTemporaryPath("replacement-", "");
    // mkdir itself decides whether the name is free: if another process took it since the check,
    // EEXIST leads to a new name. Other errors would recur, so they end the loop.
    if (::mkdir(candidate.c_str(), kPrivateDirectoryMode) == 0) {
      ::chmod(candidate.c_str(), kPrivateDirectoryMode);
      return candidate;
    }
    if (errno != EEXIST) return fileError(errno, "Cannot create the directory", candidate);
  }
  return fileError(EEXIST, "Cannot create a fresh directory in", temporaryDirectory());
}

std::filesystem::path DirectoryFileSystem::defaultDataDirectory() {
  // A variable that is set but empty counts as unset.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg != '\0') {
    return std::filesystem::path(xdg) / "klaxo";
  }
  const char* home = std::getenv("HOME");
  // Without HOME the path is relative to the working directory.
  return std::filesystem::path(home != nullptr ? home : ".") / ".local" / "share" / "klaxo";
}

}  // namespace klaxo::platform::linux_adapter
