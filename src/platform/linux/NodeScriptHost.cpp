#include "platform/linux/NodeScriptHost.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

#include "base/FileDescriptor.h"
#include "base/LineSplitter.h"
#include "platform/linux/ChildSignals.h"
#include "platform/linux/NodeVersion.h"
#include "platform/logging/Logging.h"

extern char** environ;

namespace klaxo::platform::linux_adapter {
namespace {

// What the writer sends at once at the most when messages queue up (one
// longer message goes alone): one send for many replies, yet a bounded copy.
constexpr std::size_t kWriteBatchBytes = std::size_t{256} * 1024;

bool writeAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t written = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(written);
  }
  return true;
}

bool isExecutableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// What execve needs: the name as given when it holds a '/', else the first
// executable of that name on PATH. Looked up before fork, where allocating is allowed.
std::optional<std::string> findExecutable(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* fromEnvironment = std::getenv("PATH");
  std::string path = fromEnvironment ? fromEnvironment : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    auto end = path.find(':', start);
    auto directory = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    auto candidate = (directory.empty() ? std::string(".") : directory) + "/" + name;
    if (isExecutableFile(candidate)) return candidate;
    if (end == std::string::npos) return std::nullopt;
    start = end + 1;
  }
}

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void becomeNode(pid_t host, int channel, int report, const char* executable, char* const argv[]) {
  // Die with the host, however it ends; and if it already ended before this
  // line, there is nobody left to serve.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != host) ::_exit(127);
  // dup2 clears close-on-exec on descriptor 3; when the channel already is 3, clear it by hand.
  if (channel == 3) {
    ::fcntl(3, F_SETFD, 0);
  } else {
    ::dup2(channel, 3);
  }
  // Nothing else the host holds open (its lock, its sockets) goes to Node.js.
  ::close_range(4, ~0U, CLOSE_RANGE_CLOEXEC);
  // Node.js starts with the default signal actions, not the host's.
  restoreChildSignalDefaults();
  ::execve(executable, argv, environ);
  int error = errno;
  [[maybe_unused]] auto written = ::write(report, &error, sizeof error);
  ::_exit(127);
}

}  // namespace

NodeScriptHost::NodeScriptHost(std::shared_ptr<ScriptBridge> bridge, NodeScriptHostOptions options)
    : bridge_(std::move(bridge)), options_(std::move(options)) {}

NodeScriptHost::~NodeScriptHost() { stop(); }

std::optional<std::string> NodeScriptHost::start(ExitHandler onExit) {
  if (!std::ifstream(options_.bundle)) {
    return "the script bundle " + options_.bundle.string() + " does not exist or cannot be read";
  }
  if (!std::ifstream(options_.hostScript)) {
    return "the script host runtime " + options_.hostScript.string() + " does not exist or cannot be read";
  }
  if (auto failure = spawn()) return failure;
  reader_ = std::thread([this] { readLoop(); });
  writer_ = std::thread([this] { writeLoop(); });
  waiter_ = std::thread([this, onExit = std::move(onExit)] { waitLoop(onExit); });
  return std::nullopt;
}

std::optional<std::string> NodeScriptHost::spawn() {
  const std::string& node = options_.node;
  auto executable = findExecutable(node);
  if (!executable || ::access(executable->c_str(), F_OK) != 0) {
    return "Node.js (" + node + ") was not found; install Node.js 18 or newer (Debian: nodejs)";
  }
  // Anything else would run host.js badly or not at all, and end without a word.
  if (auto problem = nodeVersionProblem(*executable, node)) return problem;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    return std::string("cannot create the script host socket: ") + std::strerror(errno);
  }
  FileDescriptor hostEnd(pair[0]), childEnd(pair[1]);
  // The child reports a failed exec here; a successful one closes it.
  int reportPipe[2];
  if (::pipe2(reportPipe, O_CLOEXEC) != 0) return std::string("cannot start Node.js: ") + std::strerror(errno);
  FileDescriptor reportRead(reportPipe[0]), reportWrite(reportPipe[1]);
  std::string hostScript = options_.hostScript.string();
  std::string bundle = options_.bundle.string();
  std::string argv0 = node;
  char* argv[] = {argv0.data(), hostScript.data(), bundle.data(), nullptr};
  pid_t host = ::getpid();
  pid_t child = ::fork();
  if (child == 0) becomeNode(host, childEnd.get(), reportWrite.get(), executable->c_str(), argv);
  if (child < 0) return std::string("cannot start Node.js: ") + std::strerror(errno);
  childEnd.reset();
  reportWrite.reset();
  int childError = 0;
  ssize_t got = 0;
  while ((got = ::read(reportRead.get(), &childError, sizeof childError)) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof childError)) {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (childError == ENOENT)
      return "Node.js (" + node + ") was not found; install Node.js 18 or newer (Debian: nodejs)";
    return "cannot start Node.js (" + node + "): " + std::strerror(childError);
  }
  std::lock_guard lock(mutex_);
  child_ = child;
  socket_ = std::move(hostEnd);
  return std::nullopt;
}

void NodeScriptHost::write(const nlohmann::json& message) {
  // Invalid UTF-8 from a native text must not end the conversation.
  std::string line = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  line += '\n';
  std::size_t waiting = 0;
  {
    std::lock_guard lock(mutex_);
    if (socket_.get() < 0 || closing_ || writeFailed_) return;
    if (outgoingBytes_ + line.size() <= kMaxOutgoingBytes) {
      outgoingBytes_ += line.size();
      // The writer waits only on an empty queue; later lines ride with the first.
      const bool wake = outgoing_.empty();
      outgoing_.push_back(std::move(line));
      if (wake) changed_.notify_all();
      return;
    }
    waiting = outgoingBytes_;
  }
  Log::error("Script host: the script has not read " + std::to_string(waiting) + " bytes of messages; a \"" +
             message.value("type", std::string("?")) + "\" message to it was dropped.");
}

void NodeScriptHost::writeLoop() {
  for (;;) {
    std::string line;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return closing_ || !outgoing_.empty(); });
      if (closing_) return;
      line = takeQueuedLines();
    }
    if (writeAll(socket_.get(), line)) continue;
    int error = errno;
    std::unique_lock lock(mutex_);
    writeFailed_ = true;
    outgoing_.clear();
    outgoingBytes_ = 0;
    // A child that ended (or closed its end) breaks the pipe; that is no fault of ours.
    bool expected = exited_ || closing_ || error == EPIPE || error == ECONNRESET;
    lock.unlock();
    if (expected) {
      Log::info("Script host: the script's end of the channel is closed; further messages to it are dropped.");
    } else {
      Log::error(std::string("Script host: cannot write to the script: ") + std::strerror(error));
    }
    return;
  }
}

std::string NodeScriptHost::takeQueuedLines() {
  std::string batch = std::move(outgoing_.front());
  outgoing_.pop_front();
  while (!outgoing_.empty() && batch.size() + outgoing_.front().size() <= kWriteBatchBytes) {
    batch += outgoing_.front();
    outgoing_.pop_front();
  }
  outgoingBytes_ -= batch.size();
  return batch;
}

void NodeScriptHost::readLoop() {
  LineSplitter lines(
      ScriptBridge::kMaxLineBytes, [this](const std::string& line) { bridge_->handleLine(line); },
      [](std::size_t bytesSeen) {
        Log::error("Script host: dropped a line from the script longer than " +
                   std::to_string(ScriptBridge::kMaxLineBytes) + " bytes (" + std::to_string(bytesSeen) +
                   " bytes without a newline); reading on after its end.");
      });
  std::vector<char> chunk(65536);
  for (;;) {
    ssize_t received = ::recv(socket_.get(), chunk.data(), chunk.size(), 0);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) break;
    lines.feed(std::string_view(chunk.data(), static_cast<std::size_t>(received)));
  }
  {
    std::lock_guard lock(mutex_);
    readerDone_ = true;
  }
  changed_.notify_all();
}

void NodeScriptHost::waitLoop(const ExitHandler& onExit) {
  // Wait without reaping first, so that stop() never signals a recycled pid.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(child_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard lock(mutex_);
    exited_ = true;
  }
  changed_.notify_all();
  int status = 0;
  while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
  }
  int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  // Unblock the reader and the writer: the child is gone. The reader still
  // gets every line the child wrote before it ended, and those are handled
  // before anyone hears of the exit (a last Settings.set is not lost).
  ::shutdown(socket_.get(), SHUT_RDWR);
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return readerDone_; });
  }
  if (onExit) onExit(exitStatus);
}

void NodeScriptHost::endChild() {
  if (child_ <= 0 || !waiter_.joinable()) return;
  std::unique_lock lock(mutex_);
  if (exited_) return;
  ::kill(child_, SIGTERM);
  if (changed_.wait_for(lock, kStopGrace, [&] { return exited_; })) return;
  Log::warning("Script host: Node.js did not end within " + std::to_string(kStopGrace.count()) +
               " s of SIGTERM; killing it.");
  ::kill(child_, SIGKILL);
}

void NodeScriptHost::stop() {
  endChild();
  if (waiter_.joinable()) waiter_.join();
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  if (writer_.joinable()) writer_.join();
  if (reader_.joinable()) reader_.join();
  std::lock_guard lock(mutex_);
  socket_.reset();
  child_ = -1;
}

}  // namespace klaxo::platform::linux_adapter
