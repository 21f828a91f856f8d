#include "platform/linux/NodeScriptHost.h"

#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>

#include "platform/logging/Logging.h"

extern char** environ;

namespace klaxo::platform::linux_adapter {
namespace {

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

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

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
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    return std::string("cannot create the script host socket: ") + std::strerror(errno);
  }
  SpawnActions actions;
  // dup2 clears close-on-exec on the child's descriptor 3.
  posix_spawn_file_actions_adddup2(actions.get(), pair[1], 3);
  std::string node = options_.node;
  std::string hostScript = options_.hostScript.string();
  std::string bundle = options_.bundle.string();
  char* argv[] = {node.data(), hostScript.data(), bundle.data(), nullptr};
  int spawned = node.find('/') == std::string::npos
                    ? posix_spawnp(&child_, node.c_str(), actions.get(), nullptr, argv, environ)
                    : posix_spawn(&child_, node.c_str(), actions.get(), nullptr, argv, environ);
  ::close(pair[1]);
  if (spawned != 0) {
    ::close(pair[0]);
    child_ = -1;
    if (spawned == ENOENT) return "Node.js (" + node + ") was not found; install Node.js 18 or newer (Debian: nodejs)";
    return "cannot start Node.js (" + node + "): " + std::strerror(spawned);
  }
  socket_ = pair[0];
  reader_ = std::thread([this] { readLoop(); });
  waiter_ = std::thread([this, onExit = std::move(onExit)] { waitLoop(onExit); });
  return std::nullopt;
}

void NodeScriptHost::write(const nlohmann::json& message) {
  if (socket_ < 0) return;
  // Invalid UTF-8 from a native text must not end the conversation.
  std::string line = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  line += '\n';
  if (!writeAll(socket_, line))
    Log::error(std::string("Script host: cannot write to the script: ") + std::strerror(errno));
}

void NodeScriptHost::readLoop() {
  std::string buffer;
  char chunk[65536];
  for (;;) {
    ssize_t received = ::recv(socket_, chunk, sizeof chunk, 0);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) return;
    buffer.append(chunk, static_cast<std::size_t>(received));
    std::size_t start = 0;
    for (auto newline = buffer.find('\n', start); newline != std::string::npos; newline = buffer.find('\n', start)) {
      if (newline > start) bridge_->handleLine(buffer.substr(start, newline - start));
      start = newline + 1;
    }
    buffer.erase(0, start);
  }
}

void NodeScriptHost::waitLoop(const ExitHandler& onExit) {
  int status = 0;
  while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
  }
  int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  exited_ = true;
  // Unblock the reader: the child is gone.
  ::shutdown(socket_, SHUT_RDWR);
  if (onExit) onExit(exitStatus);
}

void NodeScriptHost::stop() {
  if (child_ > 0 && waiter_.joinable() && !exited_) ::kill(child_, SIGTERM);
  if (waiter_.joinable()) waiter_.join();
  if (reader_.joinable()) reader_.join();
  if (socket_ >= 0) {
    ::close(socket_);
    socket_ = -1;
  }
  child_ = -1;
}

}  // namespace klaxo::platform::linux_adapter
