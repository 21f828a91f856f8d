/*
 * Serves one JSON request line per Unix socket connection and sends one JSON line back. A single
 * thread polls the wake-up eventfd, the listener and the clients, and moves a client from Reading
 * through Running to Writing; bad requests skip Running. Parsed commands run on the command queue,
 * and their answers return through the shared Answers, so queued work holds no reference to a
 * client or the server. An atomic per command settles whether the queue starts it or the server
 * gives it up. stop() joins the thread before it clears the clients. sendControlCommand is the
 * blocking counterpart for the other end.
 */
#include "ControlServer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/logging/Logging.h"

namespace klaxo::host {
namespace {

using Clock = std::chrono::steady_clock;

// A command handed to the queue either starts there or is given up by the
// server at its deadline, never both.
enum CommandState : int { kWaiting, kRunning, kAbandoned };

// The client's wait for an answer covers the host's longest run deadline.
constexpr auto kAnswerWait = std::chrono::seconds(15);
// The status of a host with 100,000 areas lists every monitored region: some
// 20 MB of JSON.
constexpr std::size_t kMaxAnswerBytes = std::size_t{64} << 20;

// The server's errors and those sendControlCommand makes itself share this shape, so its caller
// reads both the same way.
nlohmann::json failure(const std::string& text) { return {{"ok", false}, {"error", text}}; }

// 5000 ms reads "5 s", while 1500 ms stays "1500 ms" because it is no whole number of seconds.
std::string describe(std::chrono::milliseconds duration) {
  return duration.count() % 1000 == 0 ? std::to_string(duration.count() / 1000) + " s"
                                      : std::to_string(duration.count()) + " ms";
}

// False when the path and its terminating NUL do not fit in sun_path. The copy of size + 1 bytes
// includes that NUL, which is why a path exactly as long as the array is refused.
bool fillAddress(const std::filesystem::path& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  auto text = path.string();
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// The mask drops the file type bits, so at most four octal digits are left: 040777 becomes "0777".
std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Nobody but the user (or root, who owns the shared sticky directories such
// as /tmp) may remove or replace the socket: the directory belongs to one of
// them and is either closed to others or sticky.
std::optional<std::string> checkSocketDirectory(const std::filesystem::path& directory, const struct stat& info) {
  // The info comes from lstat, so a link shows up as itself; stat would have described its target.
  if (S_ISLNK(info.st_mode)) {
    return directory.string() + " is a symbolic link; give the control socket a path in the directory itself";
  }
  if (!S_ISDIR(info.st_mode)) return directory.string() + " is not a directory";
  if (info.st_uid != ::getuid() && info.st_uid != 0) {
    return directory.string() + " belongs to another user; put the control socket in a directory of yours";
  }
  // Mode 1777 passes because the sticky bit keeps users from removing each other's entries; 0777
  // is refused, and 0755 needs no sticky bit.
  bool othersMayWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (othersMayWrite && (info.st_mode & S_ISVTX) == 0) {
    return directory.string() + " (mode " + octal(info.st_mode) +
           ") can be written by other users and is not sticky; put the control socket in a private directory";
  }
  return std::nullopt;
}

// Creates the socket's directory, private, when it is missing; a directory
// that exists is checked and never changed.
std::optional<std::string> prepareSocketDirectory(const std::filesystem::path& directory) {
  struct stat info {};
  if (::lstat(directory.c_str(), &info) != 0) {
    if (errno != ENOENT) return "cannot use " + directory.string() + ": " + std::strerror(errno);
    // A failure here needs no report of its own: without the parent, the mkdir below fails and
    // gives the reason.
    std::error_code ignored;
    std::filesystem::create_directories(directory.parent_path(), ignored);
    // mkdir makes the last level itself and fails with EEXIST if someone else was faster. That
    // case goes on to the check below instead of being taken for a directory made here.
    if (::mkdir(directory.c_str(), 0700) == 0) {
      ::chmod(directory.c_str(), 0700);  // whatever the umask left
    } else if (errno != EEXIST) {
      return "cannot create " + directory.string() + " for the control socket: " + std::strerror(errno);
    }
    // Looks again whether or not mkdir made the directory, so that the check judges what is there
    // now.
    if (::lstat(directory.c_str(), &info) != 0) {
      return "cannot use " + directory.string() + ": " + std::strerror(errno);
    }
  }
  return checkSocketDirectory(directory, info);
}

// The probe is non-blocking, so a full backlog gives EAGAIN at once instead of holding up the
// start. A socket file without a listener refuses the connection.
bool someoneListens(const sockaddr_un& address) {
  const FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return false;
  int connected = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // A full backlog (EAGAIN) is a live listener too.
  return connected == 0 || errno == EAGAIN;
}

// Only a socket of the user's that nobody listens on is left over from a
// host that is gone; anything else at the path is not ours to remove.
std::optional<std::string> removeStaleSocket(const std::filesystem::path& path, const sockaddr_un& address) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return "cannot use " + path.string() + ": " + std::strerror(errno);
  }
  if (!S_ISSOCK(info.st_mode) || info.st_uid != ::getuid()) {
    return path.string() + " exists and is not a control socket of yours; remove it or pass another --control-socket";
  }
  // This must come before the unlink: removing the path of a live host would leave it running
  // where no new client could find it.
  if (someoneListens(address)) {
    return "a klaxo host already listens on " + path.string() + "; stop it or pass another --control-socket";
  }
  ::unlink(path.c_str());
  return std::nullopt;
}

// send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a vanished peer into an
// error return; otherwise SIGPIPE would by default end the process.
bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t written = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<std::size_t>(written);
  }
  return true;
}

// The client's side: one answer line within the wait.
std::optional<std::string> readAnswer(int fd) {
  // One deadline covers the whole answer, so a host that sends it in small pieces does not extend
  // the wait.
  auto deadline = Clock::now() + kAnswerWait;
  std::string buffer;
  std::vector<char> chunk(std::size_t{64} << 10);
  // Only the new bytes are searched for the end of the line: a large answer
  // arrives in thousands of pieces.
  std::size_t newline = std::string::npos;
  while (newline == std::string::npos && buffer.size() <= kMaxAnswerBytes) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd ready{fd, POLLIN, 0};
    // The test of left comes first because poll takes a negative timeout as no limit at all.
    if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) == 0) return std::nullopt;
    ssize_t received = ::recv(fd, chunk.data(), chunk.size(), 0);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) break;
    const auto searchFrom = buffer.size();
    buffer.append(chunk.data(), static_cast<std::size_t>(received));
    newline = buffer.find('\n', searchFrom);
  }
  // An answer cut short by a closed connection or by the size limit counts as none; its partial
  // text is never handed on.
  if (newline == std::string::npos) return std::nullopt;
  buffer.resize(newline);
  return buffer;
}

}  // namespace

// Answers computed on the command queue, on their way back to the serving
// thread; shared with the queued commands, which may outlive the server.
struct ControlServer::Answers {
  // Guards ready and closed, which the queue and the serving thread both use.
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, nlohmann::json>> ready;
  bool closed = false;
  // Non-blocking, so take() can read it even when nobody has written since the last read.
  FileDescriptor wakeFd{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};

  void wake() const {
    std::uint64_t one = 1;
    [[maybe_unused]] auto ignored = ::write(wakeFd.get(), &one, sizeof one);
  }
  bool isClosed() {
    std::lock_guard lock(mutex);
    return closed;
  }
  // Tests closed under the same lock that close() takes, so no answer is added after closing. The
  // answer is stored before the wake, so the woken thread finds it.
  void deliver(std::uint64_t client, nlohmann::json answer) {
    std::lock_guard lock(mutex);
    if (closed) return;
    ready.emplace_back(client, std::move(answer));
    wake();
  }
  void close() {
    std::lock_guard lock(mutex);
    closed = true;
    wake();
  }
  // The eventfd is cleared before the list is taken. An answer delivered in between costs at most
  // one empty round; in the reverse order its wake could be cleared while it still sat in the
  // list.
  std::vector<std::pair<std::uint64_t, nlohmann::json>> take() {
    std::uint64_t count = 0;
    [[maybe_unused]] auto ignored = ::read(wakeFd.get(), &count, sizeof count);
    std::lock_guard lock(mutex);
    return std::exchange(ready, {});
  }
};

struct ControlServer::Client {
  enum class Step { Reading, Running, Writing };

  // Answers name their client by this number and not by pointer, since the client may be gone when
  // they arrive.
  std::uint64_t id = 0;
  FileDescriptor fd;
  Step step = Step::Reading;
  // The end of the current step, set anew whenever the step changes.
  Clock::time_point deadline;
  std::string input;
  std::string output;
  std::size_t sent = 0;
  // Shared with the queued command, which may run after this client is erased. Null until a
  // request has been dispatched.
  std::shared_ptr<std::atomic<int>> command;
  // Marks the client for removal at the end of the round; serveLoop does no more work for it.
  bool done = false;

  // While Running nothing is asked for, yet poll still reports a hang-up or an error. That is how
  // serveLoop learns that the client has left.
  short events() const {
    if (step == Step::Reading) return POLLIN;
    return step == Step::Writing ? POLLOUT : 0;
  }
  // True when the command had not started and now never will.
  bool abandonCommand() const {
    // Succeeds only from kWaiting, so it cannot take back a command that the queue has set to
    // kRunning.
    int expected = kWaiting;
    return command && command->compare_exchange_strong(expected, kAbandoned);
  }
};

std::filesystem::path ControlServer::defaultPath() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
    return std::filesystem::path(runtime) / "klaxo" / "control.sock";
  }
  return std::filesystem::path("/tmp") / ("klaxo-" + std::to_string(::getuid())) / "control.sock";
}

ControlServer::ControlServer(std::filesystem::path socketPath, platform::Queue& commandQueue, Handler handler,
                             ControlServerLimits limits)
    : path_(std::move(socketPath)), commandQueue_(commandQueue), handler_(std::move(handler)), limits_(limits) {}

// The thread must be joined before its std::thread member is destroyed, or the program terminates.
ControlServer::~ControlServer() { stop(); }

std::optional<std::string> ControlServer::start() {
  // A bare file name such as "control.sock" has no parent part and lives in the current directory.
  auto directory = path_.parent_path().empty() ? std::filesystem::path(".") : path_.parent_path();
  if (auto problem = prepareSocketDirectory(directory)) return problem;
  sockaddr_un address{};
  if (!fillAddress(path_, address)) return "the control socket path " + path_.string() + " is too long";
  if (auto problem = removeStaleSocket(path_, address)) return problem;
  // Each start gets its own Answers, so a command left over from before a stop() still delivers to
  // the closed one and not to the new run.
  answers_ = std::make_shared<Answers>();
  if (answers_->wakeFd.get() < 0) {
    return std::string("cannot create the control socket's wake-up: ") + std::strerror(errno);
  }
  listener_ = FileDescriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listener_.get() < 0) return std::string("cannot create the control socket: ") + std::strerror(errno);
  // bind creates the socket file with 0777 less the umask, here 0600, so there is no moment at
  // which other users could connect. The old mask is put back right after.
  mode_t previous = ::umask(0177);
  int bound = ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::umask(previous);
  struct stat info {};
  if (bound != 0 || ::listen(listener_.get(), 16) != 0 || ::lstat(path_.c_str(), &info) != 0) {
    // The text is built before the reset, which could change errno. The reset then leaves no
    // listener, so stop() has nothing to do.
    std::string problem = "cannot listen on " + path_.string() + ": " + std::strerror(errno);
    listener_.reset();
    return problem;
  }
  // Lets stop() recognise its own socket file if another has taken the path since.
  socketInode_ = info.st_ino;
  ::chmod(path_.c_str(), 0600);
  stopping_ = false;
  thread_ = std::thread([this] { serveLoop(); });
  return std::nullopt;
}

void ControlServer::stop() {
  if (listener_.get() < 0) return;
  // The flag is set before close() wakes the thread. The other way round, the loop could use up
  // the wake, see no flag and go back to waiting.
  stopping_ = true;
  answers_->close();
  if (thread_.joinable()) thread_.join();
  clients_.clear();
  listener_.reset();
  // Remove the socket only while it is still the one this server made.
  struct stat info {};
  if (::lstat(path_.c_str(), &info) == 0 && info.st_ino == socketInode_) ::unlink(path_.c_str());
}

// None means that no client has a deadline running, and serveLoop then polls without a limit.
std::optional<std::chrono::milliseconds> ControlServer::nextTimeout() const {
  if (clients_.empty()) return std::nullopt;
  auto earliest = clients_.front()->deadline;
  for (const auto& client : clients_) earliest = std::min(earliest, client->deadline);
  // Rounded up: with 0.4 ms left, a timeout of 0 would make the loop spin until the deadline. An
  // overdue client gives a negative value, which the clamp turns into 0.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(earliest - Clock::now());
  return std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(INT_MAX));
}

void ControlServer::serveLoop() {
  std::vector<pollfd> watched;
  while (!stopping_) {
    watched.clear();
    // Slot 0 is the wake-up, slot 1 the listener and slot i + 2 is clients_[i]. poll skips a
    // negative descriptor, which pauses the listener at capacity.
    watched.push_back({answers_->wakeFd.get(), POLLIN, 0});
    // At capacity, further clients wait in the listen backlog.
    watched.push_back({clients_.size() < limits_.maxClients ? listener_.get() : -1, POLLIN, 0});
    for (const auto& client : clients_) watched.push_back({client->fd.get(), client->events(), 0});
    auto timeout = nextTimeout();
    if (observer_) observer_(Wait{clients_.size(), timeout});
    int ready = ::poll(watched.data(), watched.size(), timeout ? static_cast<int>(timeout->count()) : -1);
    // After EINTR the round goes on with revents still 0, so just the deadlines are looked at.
    if (ready < 0 && errno != EINTR) {
      Log::error(std::string("Control socket: cannot wait for clients: ") + std::strerror(errno));
      return;
    }
    if (stopping_) return;
    // Sending a collected answer can already finish a client, hence the test of done in the loop
    // below.
    if (watched[0].revents != 0) collectAnswers();
    // Clients accepted below are not in watched yet.
    for (std::size_t i = 0, count = watched.size() - 2; i < count; ++i) {
      auto& client = *clients_[i];
      if (watched[i + 2].revents == 0 || client.done) continue;
      if (client.step == Client::Step::Reading) {
        receive(client);
      } else if (client.step == Client::Step::Writing) {
        send(client);
      } else {
        client.abandonCommand();  // the client hung up while its command waited
        client.done = true;
      }
    }
    if ((watched[1].revents & POLLIN) != 0) accept();
    auto now = Clock::now();
    for (auto& client : clients_) {
      if (!client->done && now >= client->deadline) expire(*client);
    }
    // Removal waits until here because the slots above rely on clients_ keeping its order and its
    // earlier elements.
    std::erase_if(clients_, [](const auto& client) { return client->done; });
  }
}

// Takes one connection per round; poll reports the listener again while more are waiting.
void ControlServer::accept() {
  FileDescriptor fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (fd.get() < 0) return;
  ucred peer{};
  socklen_t length = sizeof peer;
  // The kernel supplies the peer's user id, so the client cannot claim another. Even root is
  // refused unless the host runs as root.
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) {
    Log::error("Control socket: refused a connection from another user.");
    return;
  }
  auto client = std::make_unique<Client>();
  client->id = nextClientId_++;
  client->fd = std::move(fd);
  client->deadline = Clock::now() + limits_.readDeadline;
  clients_.push_back(std::move(client));
}

void ControlServer::receive(Client& client) {
  char chunk[4096];
  for (;;) {
    ssize_t received = ::recv(client.fd.get(), chunk, sizeof chunk, 0);
    if (received < 0 && errno == EINTR) continue;
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // A client that closes without sending a byte has asked nothing and gets no answer.
    if (received < 0 || (received == 0 && client.input.empty())) {
      client.done = true;
      return;
    }
    if (received == 0) {
      // The client ended its request without a newline.
      dispatch(client, std::exchange(client.input, {}));
      return;
    }
    auto searchFrom = client.input.size();
    client.input.append(chunk, static_cast<std::size_t>(received));
    // Whatever follows the newline is dropped, as a connection carries one request.
    if (auto newline = client.input.find('\n', searchFrom); newline != std::string::npos) {
      client.input.resize(newline);
      dispatch(client, std::exchange(client.input, {}));
      return;
    }
    // Checked after each chunk, so input never grows past the limit by more than the 4096 bytes of
    // one chunk.
    if (client.input.size() > kMaxControlRequestBytes) {
      client.input = {};
      answer(client, failure("the request is longer than " + std::to_string(kMaxControlRequestBytes) + " bytes"));
      return;
    }
  }
}

void ControlServer::dispatch(Client& client, const std::string& line) {
  auto parsed = parseControlRequest(line);
  if (auto* error = std::get_if<ControlRequestError>(&parsed)) {
    answer(client, failure(error->message));
    return;
  }
  client.step = Client::Step::Running;
  // Covers the wait in the queue as well as the run itself.
  client.deadline = Clock::now() + limits_.runDeadline;
  client.command = std::make_shared<std::atomic<int>>(kWaiting);
  // The closure owns copies or shared pointers of all it uses and captures no this, so it can
  // still run after the server is destroyed.
  commandQueue_.post([answers = answers_, handler = handler_, id = client.id, state = client.command,
                      command = std::get<ControlCommand>(std::move(parsed))] {
    int expected = kWaiting;
    // Claims the command first; if the server gave it up or has stopped, the handler is not
    // called.
    if (!state->compare_exchange_strong(expected, kRunning) || answers->isClosed()) return;
    answers->deliver(id, handler(command));
  });
}

void ControlServer::answer(Client& client, const nlohmann::json& answer) {
  // Invalid UTF-8 is replaced, where the default would throw. Newlines inside texts are escaped by
  // JSON, so the one added here is the only one and ends the answer.
  client.output = answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  client.sent = 0;
  client.step = Client::Step::Writing;
  client.deadline = Clock::now() + limits_.writeDeadline;
  send(client);
}

// Returns when the socket is full and goes on from sent at the next POLLOUT. Both a complete
// answer and a broken connection end in done.
void ControlServer::send(Client& client) {
  while (client.sent < client.output.size()) {
    ssize_t written =
        ::send(client.fd.get(), client.output.data() + client.sent, client.output.size() - client.sent, MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (written <= 0) break;
    client.sent += static_cast<std::size_t>(written);
  }
  client.done = true;
}

void ControlServer::collectAnswers() {
  for (auto& [id, answer] : answers_->take()) {
    // The step matters as much as the id: a client that timed out is already Writing its error,
    // and a late answer must not overwrite that output.
    auto found = std::find_if(clients_.begin(), clients_.end(), [id = id](const auto& client) {
      return client->id == id && client->step == Client::Step::Running && !client->done;
    });
    // The client may have hung up or been answered at its deadline.
    if (found != clients_.end()) this->answer(**found, answer);
  }
}

void ControlServer::expire(Client& client) {
  if (client.step == Client::Step::Reading) {
    Log::warning("Control socket: cut off a client that sent no whole request within " +
                 describe(limits_.readDeadline) + ".");
    answer(client, failure("no whole request line within " + describe(limits_.readDeadline)));
    client.done = true;  // what the socket did not take at once is dropped
  } else if (client.step == Client::Step::Running) {
    // Winning the exchange proves that the command never ran, so the client may repeat it. Losing
    // it means that the command had started and may still take effect.
    answer(client, failure(client.abandonCommand() ? "the host is busy; the command did not run; try again"
                                                   : "the host did not finish the command in time"));
  } else {
    client.done = true;
  }
}

nlohmann::json sendControlCommand(const std::filesystem::path& socketPath, const std::vector<std::string>& command) {
  sockaddr_un address{};
  if (!fillAddress(socketPath, address)) return failure("the socket path is too long");
  const FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return failure(std::strerror(errno));
  nlohmann::json answer;
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    answer = failure("no klaxo host is listening on " + socketPath.string() + " (" + std::strerror(errno) +
                     "); start one with `klaxo run`");
  } else if (!writeAll(fd.get(), nlohmann::json{{"command", command}}.dump(-1, ' ', false,
                                                                           nlohmann::json::error_handler_t::replace) +
                                     "\n")) {
    answer = failure("cannot send the command");
  } else if (auto line = readAnswer(fd.get())) {
    // With exceptions turned off, broken JSON comes back as a discarded value, which the next line
    // turns into an error.
    answer = nlohmann::json::parse(*line, nullptr, false);
    if (answer.is_discarded() || !answer.is_object()) answer = failure("the host's answer is not a JSON object");
  } else {
    answer = failure("the host did not answer");
  }
  return answer;
}

}  // namespace klaxo::host
