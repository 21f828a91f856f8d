/*
 * Replaces files by writing a temporary beside the target and renaming it over, and cleans up
 * after writes that were cut short. stage() must succeed before commit(); between them staged_
 * records that a temporary exists and is this object's to unlink. The temporary's name carries all
 * that recovery needs, so recoverInterruptedWrites can judge leftovers of a dead process without
 * any other record. Failures come back as text built from errno.
 */
#include "platform/linux/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

#include "platform/linux/PrivateFiles.h"

namespace klaxo::platform::linux_adapter {
namespace {

std::string errnoText(const std::string& what, const std::filesystem::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

// write() may take fewer bytes than offered: if 4 of 10 are taken, the view shrinks to the last 6
// and the loop goes on. A signal that interrupts the call is no failure.
bool writeAll(int fd, std::string_view contents) {
  while (!contents.empty()) {
    ssize_t written = ::write(fd, contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    contents.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Makes a rename or removal in the directory durable. It is best effort: a failure is not
// reported.
void syncDirectory(const std::filesystem::path& directory) {
  FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

constexpr std::string_view kTemporaryMark = ".tmp-";

// The counter is shared by the whole process, so two writes of one target get different names.
// Process 812 staging 42 bytes for state.json first uses state.json.tmp-812-0-42.
std::filesystem::path temporaryPathFor(const std::filesystem::path& target, std::size_t size) {
  static std::atomic<unsigned> counter{0};
  return target.parent_path() / (target.filename().string() + std::string(kTemporaryMark) + std::to_string(::getpid()) +
                                 "-" + std::to_string(counter.fetch_add(1)) + "-" + std::to_string(size));
}

std::optional<std::uint64_t> decimal(std::string_view text) {
  // Nineteen digits always fit in 64 bits; twenty might overflow.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// A temporary a kill left behind, as its name describes it.
struct LeftTemporary {
  std::filesystem::path path;
  std::string target;
  std::uint64_t pid = 0;
  std::uint64_t sequence = 0;
  std::uint64_t size = 0;
};

std::optional<LeftTemporary> parseTemporary(const std::filesystem::path& path) {
  auto name = path.filename().string();
  // The last mark counts, so a target whose own name holds the mark is still recovered:
  // a.tmp-b.tmp-1-2-3 belongs to a.tmp-b.
  auto mark = name.rfind(kTemporaryMark);
  if (mark == std::string::npos || mark == 0) return std::nullopt;
  std::string_view rest = std::string_view(name).substr(mark + kTemporaryMark.size());
  auto first = rest.find('-');
  auto second = first == std::string_view::npos ? first : rest.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto pid = decimal(rest.substr(0, first));
  auto sequence = decimal(rest.substr(first + 1, second - first - 1));
  auto size = decimal(rest.substr(second + 1));
  if (!pid || !sequence || !size) return std::nullopt;
  return LeftTemporary{path, name.substr(0, mark), *pid, *sequence, *size};
}

bool isComplete(const LeftTemporary& temporary) {
  std::error_code error;
  auto size = std::filesystem::file_size(temporary.path, error);
  return !error && size == temporary.size;
}

// Later modification first; within one process, the later write.
bool isNewer(const LeftTemporary& a, const LeftTemporary& b) {
  std::error_code error;
  auto timeA = std::filesystem::last_write_time(a.path, error);
  auto timeB = std::filesystem::last_write_time(b.path, error);
  if (timeA != timeB) return timeA > timeB;
  // Between processes the pid says nothing about age; it only settles the tie.
  return a.pid == b.pid ? a.sequence > b.sequence : a.pid > b.pid;
}

bool hasTemporaryMark(const std::filesystem::path& path) {
  return path.filename().string().find(kTemporaryMark) != std::string::npos;
}

}  // namespace

AtomicFileWrite::AtomicFileWrite(std::filesystem::path target, mode_t mode) : target_(std::move(target)), mode_(mode) {}

AtomicFileWrite::~AtomicFileWrite() { discard(); }

void AtomicFileWrite::discard() {
  if (staged_) ::unlink(temporary_.c_str());
  staged_ = false;
}

std::optional<std::string> AtomicFileWrite::stage(std::string_view contents) {
  // Must come before temporary_ is reassigned, or the path of an earlier staged file would be lost
  // and the file left behind.
  discard();
  createMissingPrivateDirectories(target_.parent_path());
  temporary_ = temporaryPathFor(target_, contents.size());
  FileDescriptor fd(::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode_));
  if (fd.get() < 0) return errnoText("cannot create", temporary_);
  // Set as soon as the file exists, so that each failure below can remove it through discard().
  staged_ = true;
  // The umask may have narrowed or kept bits of the mode asked for.
  ::fchmod(fd.get(), mode_);
  // The data must reach the disk before commit() renames, or a crash could leave the target's name
  // on an incomplete file.
  if (!writeAll(fd.get(), contents) || ::fsync(fd.get()) != 0) {
    // The text is built before discard(), whose unlink may overwrite errno.
    auto message = errnoText("cannot write", temporary_);
    discard();
    return message;
  }
  // Some file systems report a failed write only at close.
  if (fd.close() != 0) {
    auto message = errnoText("cannot close", temporary_);
    discard();
    return message;
  }
  return std::nullopt;
}

std::optional<std::string> AtomicFileWrite::commit() {
  if (!staged_) return "nothing staged for " + target_.string();
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    auto message = errnoText("cannot replace", target_);
    discard();
    return message;
  }
  // The temporary's name is gone now, so the destructor has nothing to unlink.
  staged_ = false;
  syncDirectory(target_.parent_path());
  return std::nullopt;
}

std::optional<std::string> writeFileAtomically(const std::filesystem::path& path, std::string_view contents,
                                               mode_t mode) {
  AtomicFileWrite write(path, mode);
  if (auto failure = write.stage(contents)) return failure;
  return write.commit();
}

// Run this only while no write to the directory is under way: a half-written temporary would be
// deleted, and a staged one adopted before its commit. A directory that cannot be opened yields an
// empty result.
std::vector<std::filesystem::path> recoverInterruptedWrites(const std::filesystem::path& directory) {
  std::map<std::string, LeftTemporary> newest;
  std::vector<std::filesystem::path> stale;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    if (!hasTemporaryMark(entry.path())) continue;
    auto temporary = parseTemporary(entry.path());
    // Whatever carries the mark but fails a check is deleted, so other files in the directory must
    // not have the mark in their names.
    if (!temporary || !entry.is_regular_file(error) || !isComplete(*temporary)) {
      stale.push_back(entry.path());
      continue;
    }
    auto [found, inserted] = newest.try_emplace(temporary->target, *temporary);
    if (inserted) continue;
    // After the swap temporary holds the loser either way. With equal times and one pid, sequence
    // 5 displaces 3, and 3 goes to stale.
    if (isNewer(*temporary, found->second)) std::swap(found->second, *temporary);
    stale.push_back(temporary->path);
  }
  // Removal waits until here so the directory does not change while it is being iterated.
  for (const auto& path : stale) std::filesystem::remove(path, error);
  std::vector<std::filesystem::path> adopted;
  for (const auto& [target, temporary] : newest) {
    if (::rename(temporary.path.c_str(), (directory / target).c_str()) == 0) {
      adopted.push_back(directory / target);
    } else {
      std::filesystem::remove(temporary.path, error);
    }
  }
  if (!stale.empty() || !adopted.empty()) syncDirectory(directory);
  return adopted;
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream contents;
  contents << in.rdbuf();
  // An empty file gives an empty string, not none: copying no characters sets the fail bit of
  // contents, not of in.
  if (in.bad()) return std::nullopt;
  return contents.str();
}

}  // namespace klaxo::platform::linux_adapter
