#include "platform/linux/DesktopUserNotificationCenter.h"

#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <vector>

#include "base/FileDescriptor.h"
#include "platform/linux/ChildSignals.h"
#include "platform/logging/Logging.h"

extern char** environ;

namespace klaxo::platform::linux_adapter {

namespace {

// The path of an executable named name on PATH, none when there is none.
std::optional<std::string> findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::istringstream directories(path);
  std::string directory;
  while (std::getline(directories, directory, ':')) {
    if (directory.empty()) continue;
    std::string candidate = directory;
    candidate += '/';
    candidate += name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Waits for the child at most `limit`, then kills it; reaps it either way.
// A notify-send whose notification service never answers waits for D-Bus's
// own timeout, and it must not hold a background thread that long.
void reapWithin(pid_t child, std::chrono::milliseconds limit) {
  FileDescriptor pidfd(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
  if (pidfd.get() >= 0) {
    pollfd exited{.fd = pidfd.get(), .events = POLLIN, .revents = 0};
    int ready = 0;
    while ((ready = ::poll(&exited, 1, static_cast<int>(limit.count()))) < 0 && errno == EINTR) {
    }
    pidfd.reset();
    if (ready == 0) {
      Log::warning("notify-send did not finish in time; stopped it");
      ::kill(child, SIGKILL);
    }
  }
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Runs notify-send with the texts as separate arguments and waits for it.
void runNotifySend(const std::string& program, const std::string& title, const std::string& body,
                   std::chrono::milliseconds limit) {
  std::vector<std::string> arguments{program, "--app-name=Klaxo", "--", title, body};
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  const ChildSignalDefaults signals;
  if (posix_spawn(&child, program.c_str(), nullptr, signals.attributes(), argv.data(), environ) != 0) {
    Log::error("Unable to start notify-send");
    return;
  }
  reapWithin(child, limit);
}

}  // namespace

DesktopUserNotificationCenter::~DesktopUserNotificationCenter() { removeAllPendingNotificationRequests(); }

void DesktopUserNotificationCenter::removeAllPendingNotificationRequests() {
  std::lock_guard lock(mutex_);
  for (auto& [identifier, task] : pending_) task.cancel();
  pending_.clear();
}

void DesktopUserNotificationCenter::addNotificationRequest(NotificationRequest request, Completion completion) {
  Queue& main = scheduler_.mainQueue();
  const std::string identifier = request.identifier;
  const Seconds delay = request.timeInterval;
  auto task = main.postDelayed(delay, [this, request = std::move(request)] {
    {
      std::lock_guard lock(mutex_);
      pending_.erase(request.identifier);
    }
    deliver(request);
  });
  {
    std::lock_guard lock(mutex_);
    auto found = pending_.find(identifier);
    if (found != pending_.end()) found->second.cancel();
    pending_[identifier] = task;
  }
  if (completion) main.post([completion = std::move(completion)] { completion(std::nullopt); });
}

void DesktopUserNotificationCenter::deliver(const NotificationRequest& request) {
  Log::info("Local notification " + request.identifier + ": " + request.title + " - " + request.body);
  // Without a desktop session bus notify-send has nowhere to show it.
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) return;
  auto program = findOnPath("notify-send");
  if (!program) return;
  notifySendQueue_->post([program = *program, title = request.title, body = request.body, limit = notifySendLimit_] {
    runNotifySend(program, title, body, limit);
  });
}

}  // namespace klaxo::platform::linux_adapter
