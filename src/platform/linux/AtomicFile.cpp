#include "platform/linux/AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

namespace klaxo::platform::linux_adapter {
namespace {

std::string errnoText(const std::string& what, const std::filesystem::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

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

void syncDirectory(const std::filesystem::path& directory) {
  FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

std::filesystem::path temporaryPathFor(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  return target.parent_path() / (target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(counter.fetch_add(1)));
}

}  // namespace

AtomicFileWrite::AtomicFileWrite(std::filesystem::path target, mode_t mode) : target_(std::move(target)), mode_(mode) {}

AtomicFileWrite::~AtomicFileWrite() { discard(); }

void AtomicFileWrite::discard() {
  if (staged_) ::unlink(temporary_.c_str());
  staged_ = false;
}

std::optional<std::string> AtomicFileWrite::stage(std::string_view contents) {
  discard();
  std::error_code error;
  std::filesystem::create_directories(target_.parent_path(), error);
  temporary_ = temporaryPathFor(target_);
  FileDescriptor fd(::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode_));
  if (fd.get() < 0) return errnoText("cannot create", temporary_);
  staged_ = true;
  if (!writeAll(fd.get(), contents) || ::fsync(fd.get()) != 0) {
    auto message = errnoText("cannot write", temporary_);
    discard();
    return message;
  }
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

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream contents;
  contents << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return contents.str();
}

}  // namespace klaxo::platform::linux_adapter
