#include "InstanceLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace klaxo::host {

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> InstanceLock::acquire(const std::filesystem::path& dataDirectory) {
  std::error_code error;
  if (std::filesystem::create_directories(dataDirectory, error)) {
    std::filesystem::permissions(dataDirectory, std::filesystem::perms::owner_all, error);
  }
  auto path = dataDirectory / ".klaxo.lock";
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return "cannot open " + path.string() + ": " + std::strerror(errno);
  ::fchmod(fd_, 0600);  // whatever the umask left
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd_);
    fd_ = -1;
    return "another klaxo host is already running on the data directory " + dataDirectory.string() +
           " (or a klaxo command is using it); stop it first or pass another --data-dir";
  }
  return std::nullopt;
}

}  // namespace klaxo::host
