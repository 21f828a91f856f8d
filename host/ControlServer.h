#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ControlRequest.h"
#include "base/FileDescriptor.h"
#include "platform/Scheduler.h"

namespace klaxo::host {

// How long each step of one control request may take, and how many clients
// are served at once.
struct ControlServerLimits {
  // From connecting to the end of the request line; a client that has not
  // sent a whole line by then is cut off, however it trickles bytes in.
  std::chrono::milliseconds readDeadline{5000};
  // From the whole request to its answer, for the queue to run the command.
  std::chrono::milliseconds runDeadline{10000};
  // For the client to take the answer.
  std::chrono::milliseconds writeDeadline{5000};
  // More clients wait in the listen backlog until one is done.
  std::size_t maxClients = 16;
};

// The control socket of `klaxo ctl`: a Unix socket (mode 0600) that takes one
// JSON request per connection, {"command": ["app", "inactive"]}, and answers
// one JSON line. Connections from another user are refused. One thread serves
// every client at once and waits without a timeout while none is connected;
// the commands themselves run on the given queue.
class ControlServer {
 public:
  // Runs on the command queue and answers one command.
  using Handler = std::function<nlohmann::json(const ControlCommand& command)>;
  // What the serving thread is about to wait for: the clients it has and how
  // long it will wait at most (none: until something happens). For tests.
  struct Wait {
    std::size_t clients = 0;
    std::optional<std::chrono::milliseconds> timeout;
  };
  using WaitObserver = std::function<void(const Wait& wait)>;

  ControlServer(std::filesystem::path socketPath, platform::Queue& commandQueue, Handler handler,
                ControlServerLimits limits = {});
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Error text when the socket cannot be created or its place is unsafe.
  std::optional<std::string> start();
  void stop();

  // Set before start().
  void setWaitObserver(WaitObserver observer) { observer_ = std::move(observer); }

  // $XDG_RUNTIME_DIR/klaxo/control.sock, or /tmp/klaxo-<uid>/control.sock.
  static std::filesystem::path defaultPath();

 private:
  struct Client;
  struct Answers;

  void serveLoop();
  void accept();
  void receive(Client& client);
  void dispatch(Client& client, const std::string& line);
  void send(Client& client);
  void answer(Client& client, const nlohmann::json& answer);
  void collectAnswers();
  void expire(Client& client);
  std::optional<std::chrono::milliseconds> nextTimeout() const;

  std::filesystem::path path_;
  platform::Queue& commandQueue_;
  Handler handler_;
  ControlServerLimits limits_;
  WaitObserver observer_;
  FileDescriptor listener_;
  ino_t socketInode_ = 0;
  std::shared_ptr<Answers> answers_;
  std::vector<std::unique_ptr<Client>> clients_;
  std::uint64_t nextClientId_ = 1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Sends one command to a running host and returns its answer, or an error text.
nlohmann::json sendControlCommand(const std::filesystem::path& socketPath, const std::vector<std::string>& command);

}  // namespace klaxo::host
