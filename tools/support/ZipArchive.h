#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace klaxo::support {

// A ZIP archive opened for reading (libzip), entries read in pieces.
class ZipArchive {
 public:
  struct Entry {
    std::string name;
    std::uint64_t size = 0;
    bool isDirectory() const { return !name.empty() && name.back() == '/'; }
  };
  // A piece of an entry's bytes; false stops the reading.
  using Sink = std::function<bool(std::string_view piece)>;

  // Archives with more entries are refused rather than listed.
  static constexpr std::int64_t kMaxEntries = 100000;
  // None (and the reason in `problem`) when the file is not a ZIP archive.
  static std::unique_ptr<ZipArchive> open(const std::filesystem::path& path, std::string& problem);
  ZipArchive();
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  const std::vector<Entry>& entries() const { return entries_; }
  // Reads the entry named `name` into sink; false with `problem` set when it fails.
  bool read(const std::string& name, const Sink& sink, std::string& problem) const;

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
  std::vector<Entry> entries_;
};

}  // namespace klaxo::support
