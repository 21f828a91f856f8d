/*
 * Judges whether an executable is a usable Node.js by running it with --version and parsing what
 * it prints. nodeVersionProblem starts the child through askVersion, which collects its stdout
 * with readAnswer and then reaps it. The text goes to nodeMajorVersion, and the outcome becomes
 * either a sentence for the user or none. All of this happens on the calling thread, which waits
 * for the child.
 */
#include "platform/linux/NodeVersion.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <vector>

#include "base/FileDescriptor.h"
#include "platform/linux/ChildSignals.h"

extern char** environ;

namespace klaxo::platform::linux_adapter {
namespace {

// A version answer is one short line; more is not Node.js.
constexpr std::size_t kMaxAnswerBytes = 256;

// Reads what the child writes until it closes its end, the answer outgrows
// kMaxAnswerBytes or the deadline passes; false on the deadline.
bool readAnswer(int fd, std::string& answer, std::chrono::steady_clock::time_point deadline) {
  char buffer[kMaxAnswerBytes];
  for (;;) {
    // Recomputed on each round, so that interrupted polls and partial output cannot stretch the
    // deadline. Under 1 ms left truncates to 0 and counts as expired; a negative value must not
    // reach poll, which would then wait forever.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd waiting{fd, POLLIN, 0};
    int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return false;
    if (ready < 0) return true;
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return true;
    answer.append(buffer, static_cast<std::size_t>(got));
    // Tested after the append, so the answer can reach 512 bytes: 256 still pass, and one more
    // read may add another 256.
    if (answer.size() > kMaxAnswerBytes) return true;
  }
}

// Runs executable --version with stdout into a pipe; the status (-1: killed
// after the deadline or not started) and what it printed.
int askVersion(const std::string& executable, std::string& answer, std::chrono::milliseconds limit) {
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return -1;
  FileDescriptor readEnd(pipeEnds[0]), writeEnd(pipeEnds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  ChildSignalDefaults signals;
  std::string name = executable;
  std::string flag = "--version";
  char* argv[] = {name.data(), flag.data(), nullptr};
  pid_t child = -1;
  int spawned = ::posix_spawn(&child, executable.c_str(), &actions, signals.attributes(), argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The host's own copy of the write end has to go before reading starts, or the pipe would never
  // report its end and readAnswer would run into the deadline.
  writeEnd.reset();
  if (spawned != 0) return -1;
  bool inTime = readAnswer(readEnd.get(), answer, std::chrono::steady_clock::now() + limit);
  // The child is not reaped yet, so its pid cannot belong to another process. Without the kill,
  // the waitpid below could block on a hung child.
  if (!inTime) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!inTime || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace

std::optional<int> nodeMajorVersion(const std::string& answer) {
  if (answer.size() < 2 || answer[0] != 'v' || std::isdigit(static_cast<unsigned char>(answer[1])) == 0)
    return std::nullopt;
  // Takes at most five digits, which keeps std::stoi in range. For "v20.11.1" end stops at 3, on
  // the dot, and substr(1, 2) gives "20"; "v123456.0" stops on the 6 and gives none.
  std::size_t end = 1;
  while (end < answer.size() && end < 6 && std::isdigit(static_cast<unsigned char>(answer[end])) != 0) ++end;
  if (end >= answer.size() || answer[end] != '.') return std::nullopt;
  return std::stoi(answer.substr(1, end - 1));
}

std::optional<std::string> nodeVersionProblem(const std::string& executable, const std::string& shownName,
                                              std::chrono::milliseconds limit) {
  std::string answer;
  int status = askVersion(executable, answer, limit);
  // A failing status discards the answer even when it looks like a version.
  auto major = status == 0 ? nodeMajorVersion(answer) : std::nullopt;
  const std::string needed = "install Node.js " + std::to_string(kMinimumNodeMajorVersion) +
                             " or newer (Debian: nodejs), or name it with --node";
  if (!major) return shownName + " is not Node.js (`" + shownName + " --version` gave no version); " + needed;
  if (*major < kMinimumNodeMajorVersion) {
    auto line = answer.substr(0, answer.find('\n'));
    return "Node.js " + line + " (" + shownName + ") is too old; " + needed;
  }
  return std::nullopt;
}

}  // namespace klaxo::platform::linux_adapter
