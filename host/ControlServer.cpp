#include "ControlServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/logging/Logging.h"

namespace klaxo::host {
namespace {

constexpr std::size_t kMaxRequestBytes = 1 << 20;

bool fillAddress(const std::filesystem::path& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  auto text = path.string();
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// The directory must belong to us and let nobody else in.
std::optional<std::string> preparePrivateDirectory(const std::filesystem::path& directory) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  struct stat info {};
  if (::lstat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return "cannot use " + directory.string() + " for the control socket";
  }
  if (info.st_uid != ::getuid()) return directory.string() + " belongs to another user";
  if ((info.st_mode & 0077) != 0 && ::chmod(directory.c_str(), 0700) != 0) {
    return "cannot make " + directory.string() + " private: " + std::strerror(errno);
  }
  return std::nullopt;
}

bool writeLine(int fd, const std::string& text) {
  std::string line = text + "\n";
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t written = ::send(fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<std::size_t>(written);
  }
  return true;
}

std::optional<std::string> readLine(int fd, int timeoutMilliseconds) {
  std::string buffer;
  char chunk[4096];
  while (buffer.find('\n') == std::string::npos) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, timeoutMilliseconds) <= 0) return std::nullopt;
    ssize_t received = ::recv(fd, chunk, sizeof chunk, 0);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(received));
    if (buffer.size() > kMaxRequestBytes) return std::nullopt;
  }
  auto newline = buffer.find('\n');
  if (newline == std::string::npos) return buffer.empty() ? std::nullopt : std::optional(buffer);
  return buffer.substr(0, newline);
}

}  // namespace

std::filesystem::path ControlServer::defaultPath() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
    return std::filesystem::path(runtime) / "klaxo" / "control.sock";
  }
  return std::filesystem::path("/tmp") / ("klaxo-" + std::to_string(::getuid())) / "control.sock";
}

ControlServer::ControlServer(std::filesystem::path socketPath, Handler handler)
    : path_(std::move(socketPath)), handler_(std::move(handler)) {}

ControlServer::~ControlServer() { stop(); }

std::optional<std::string> ControlServer::start() {
  if (auto problem = preparePrivateDirectory(path_.parent_path())) return problem;
  sockaddr_un address{};
  if (!fillAddress(path_, address)) return "the control socket path " + path_.string() + " is too long";
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return std::string("cannot create the control socket: ") + std::strerror(errno);
  // The caller holds the data directory's instance lock, so a socket left
  // here is a stale one of a process that is gone.
  ::unlink(path_.c_str());
  mode_t previous = ::umask(0177);
  int bound = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::umask(previous);
  if (bound != 0 || ::listen(listener_, 8) != 0) {
    std::string problem = "cannot listen on " + path_.string() + ": " + std::strerror(errno);
    ::close(listener_);
    listener_ = -1;
    return problem;
  }
  ::chmod(path_.c_str(), 0600);
  thread_ = std::thread([this] { acceptLoop(); });
  return std::nullopt;
}

void ControlServer::stop() {
  if (listener_ < 0) return;
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  ::close(listener_);
  listener_ = -1;
  ::unlink(path_.c_str());
}

void ControlServer::acceptLoop() {
  while (!stopping_) {
    pollfd ready{listener_, POLLIN, 0};
    if (::poll(&ready, 1, 200) <= 0) continue;
    int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    serve(connection);
    ::close(connection);
  }
}

void ControlServer::serve(int connection) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) {
    Log::error("Control socket: refused a connection from another user.");
    return;
  }
  auto line = readLine(connection, 5000);
  if (!line) return;
  auto request = nlohmann::json::parse(*line, nullptr, false);
  nlohmann::json answer;
  if (!request.is_object() || !request.contains("command") || !request["command"].is_array()) {
    answer = {{"ok", false}, {"error", "a request is {\"command\": [...]}"}};
  } else {
    std::vector<std::string> command;
    for (const auto& part : request["command"]) {
      if (part.is_string()) command.push_back(part.get<std::string>());
    }
    answer = handler_(command);
  }
  writeLine(connection, answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

nlohmann::json sendControlCommand(const std::filesystem::path& socketPath, const std::vector<std::string>& command) {
  sockaddr_un address{};
  if (!fillAddress(socketPath, address)) return {{"ok", false}, {"error", "the socket path is too long"}};
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {{"ok", false}, {"error", std::strerror(errno)}};
  nlohmann::json answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    answer = {{"ok", false},
              {"error", "no klaxo host is listening on " + socketPath.string() + " (" + std::strerror(errno) +
                            "); start one with `klaxo run`"}};
  } else if (!writeLine(fd, nlohmann::json{{"command", command}}.dump())) {
    answer = {{"ok", false}, {"error", "cannot send the command"}};
  } else if (auto line = readLine(fd, 15000)) {
    answer = nlohmann::json::parse(*line, nullptr, false);
    if (answer.is_discarded()) answer = {{"ok", false}, {"error", "the host's answer is not JSON"}};
  } else {
    answer = {{"ok", false}, {"error", "the host did not answer"}};
  }
  ::close(fd);
  return answer;
}

}  // namespace klaxo::host
