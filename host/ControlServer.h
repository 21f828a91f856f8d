#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

namespace klaxo::host {

// The control socket of `klaxo ctl`: a Unix socket (mode 0600, in a directory
// only the user can enter) that takes one JSON request per connection,
// {"command": ["app", "inactive"]}, and answers one JSON line. Connections
// from another user are refused.
class ControlServer {
 public:
  using Handler = std::function<nlohmann::json(const std::vector<std::string>& command)>;

  ControlServer(std::filesystem::path socketPath, Handler handler);
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Error text when the socket cannot be created.
  std::optional<std::string> start();
  void stop();

  // $XDG_RUNTIME_DIR/klaxo/control.sock, or /tmp/klaxo-<uid>/control.sock.
  static std::filesystem::path defaultPath();

 private:
  void acceptLoop();
  void serve(int connection);

  std::filesystem::path path_;
  Handler handler_;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Sends one command to a running host and returns its answer, or an error text.
nlohmann::json sendControlCommand(const std::filesystem::path& socketPath, const std::vector<std::string>& command);

}  // namespace klaxo::host
