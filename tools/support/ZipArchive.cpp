/*
 * Wraps libzip for read-only use. open lists the entries' names and sizes up front and hands out
 * an object that owns the libzip handle; read then streams one entry by name through a callback,
 * holding one piece in memory at a time. Both describe a failure in problem.
 */
#include "ZipArchive.h"

#include <zip.h>

namespace klaxo::support {

struct ZipArchive::Handle {
  struct Closer {
    void operator()(zip_t* archive) const { zip_discard(archive); }
  };
  std::unique_ptr<zip_t, Closer> archive;
};

namespace {
struct FileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
}  // namespace

ZipArchive::ZipArchive() : handle_(std::make_unique<Handle>()) {}
// Defined here because unique_ptr needs the complete Handle to destroy it.
ZipArchive::~ZipArchive() = default;

std::unique_ptr<ZipArchive> ZipArchive::open(const std::filesystem::path& path, std::string& problem) {
  int code = 0;
  zip_t* raw = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (raw == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    problem = path.string() + " is not a readable ZIP archive: " + zip_error_strerror(&error);
    zip_error_fini(&error);
    return nullptr;
  }
  auto archive = std::make_unique<ZipArchive>();
  // Ownership moves to the object at once, so the early returns below close the archive.
  archive->handle_->archive.reset(raw);
  const zip_int64_t count = zip_get_num_entries(raw, 0);
  if (count < 0 || count > kMaxEntries) {
    problem = path.string() + " has more than " + std::to_string(kMaxEntries) + " entries";
    return nullptr;
  }
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    // libzip marks the fields it has filled in valid, so name and size must not be used without
    // their bits.
    if (zip_stat_index(raw, static_cast<zip_uint64_t>(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME) ||
        !(stat.valid & ZIP_STAT_SIZE)) {
      problem = "entry " + std::to_string(i) + " of " + path.string() + " cannot be read";
      return nullptr;
    }
    archive->entries_.push_back({stat.name, stat.size});
  }
  return archive;
}

bool ZipArchive::read(const std::string& name, const Sink& sink, std::string& problem) const {
  std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen(handle_->archive.get(), name.c_str(), 0));
  if (!file) {
    problem = "cannot open the entry " + name + ": " + zip_strerror(handle_->archive.get());
    return false;
  }
  std::string piece(1 << 20, '\0');
  for (;;) {
    const zip_int64_t count = zip_fread(file.get(), piece.data(), piece.size());
    if (count < 0) {
      problem = "cannot read the entry " + name + ": " + zip_file_strerror(file.get());
      return false;
    }
    if (count == 0) return true;
    // Returns false without touching problem, so a caller passing in an empty text can tell its
    // own stop from a read error.
    if (!sink(std::string_view(piece.data(), static_cast<std::size_t>(count)))) return false;
  }
}

}  // namespace klaxo::support
