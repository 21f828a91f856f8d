#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/FileDescriptor.h"

namespace klaxo::platform::linux_adapter {

// One atomic replacement of a file in two steps: stage() writes the contents
// to a temporary file in the same directory and syncs it; commit() renames it
// over the target and syncs the directory. A temporary that was never
// committed is removed when the write is dropped (a kill leaves it behind).
// The temporary's name is "TARGET.tmp-PID-SEQUENCE-SIZE": SIZE, the byte
// count of the contents, tells a complete temporary from a cut one.
class AtomicFileWrite {
 public:
  AtomicFileWrite(std::filesystem::path target, mode_t mode);
  ~AtomicFileWrite();
  AtomicFileWrite(const AtomicFileWrite&) = delete;
  AtomicFileWrite& operator=(const AtomicFileWrite&) = delete;

  // An error text on failure (nothing is then left behind).
  std::optional<std::string> stage(std::string_view contents);
  std::optional<std::string> commit();

  const std::filesystem::path& temporaryPath() const { return temporary_; }

 private:
  void discard();

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  mode_t mode_;
  bool staged_ = false;
};

// Writes contents to path so that a crash at any moment leaves either the old
// or the new complete file: a temporary file in the same directory, fsync,
// rename over the target, fsync of the directory. Returns an error text on
// failure (the target is then unchanged).
std::optional<std::string> writeFileAtomically(const std::filesystem::path& path, std::string_view contents,
                                               mode_t mode = 0644);

// For writes a kill interrupted between stage and commit: adopts, for each
// target in directory, the newest complete temporary over it, and removes
// every other temporary. Returns the targets replaced.
std::vector<std::filesystem::path> recoverInterruptedWrites(const std::filesystem::path& directory);

// Reads a whole file; none when it cannot be opened or read.
std::optional<std::string> readWholeFile(const std::filesystem::path& path);

}  // namespace klaxo::platform::linux_adapter
