/*
 * Keeps a data directory to one process with flock on a file inside it; the lock lasts as long as
 * the descriptor stays open.
 */
#include "InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace klaxo::host {

std::optional<std::string> InstanceLock::acquire(const std::filesystem::path& dataDirectory) {
  std::error_code error;
  // True only when the directory was made just now, so an existing one keeps its mode.
  if (std::filesystem::create_directories(dataDirectory, error)) {
    std::filesystem::permissions(dataDirectory, std::filesystem::perms::owner_all, error);
  }
  auto path = dataDirectory / ".klaxo.lock";
  // Close-on-exec keeps the script host's process from inheriting the descriptor and holding the
  // lock after this one ends.
  fd_ = FileDescriptor(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (fd_.get() < 0) return "cannot open " + path.string() + ": " + std::strerror(errno);
  ::fchmod(fd_.get(), 0600);  // whatever the umask left
  if (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
    fd_.reset();
    return "another klaxo host is already running on the data directory " + dataDirectory.string() +
           " (or a klaxo command is using it); stop it first or pass another --data-dir";
  }
  return std::nullopt;
}

}  // namespace klaxo::host
