#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/ScriptBridge.h"

namespace klaxo::platform::linux_adapter {

struct NodeScriptHostOptions {
  std::filesystem::path hostScript;  // runtime/host.js
  std::filesystem::path bundle;      // the script bundle
  std::string node = "node";         // looked up on PATH unless it holds a '/'
};

// Runs the script bundle in a Node.js child process. The child gets one end of
// a socket pair as file descriptor 3 and exchanges one JSON message per line
// with the ScriptBridge; its stdout and stderr are the host's.
class NodeScriptHost {
 public:
  using ExitHandler = std::function<void(int status)>;

  NodeScriptHost(std::shared_ptr<ScriptBridge> bridge, NodeScriptHostOptions options);
  ~NodeScriptHost();
  NodeScriptHost(const NodeScriptHost&) = delete;
  NodeScriptHost& operator=(const NodeScriptHost&) = delete;

  // Starts the child. Returns an error a person can act on when Node.js or
  // the bundle is missing. onExit runs on a host thread with the child's exit
  // status (128 + signal when it was killed); it must not call stop().
  std::optional<std::string> start(ExitHandler onExit);
  // Ends the child (SIGTERM) and waits for it.
  void stop();

  // Writes one message line to the child; safe from any thread.
  void write(const nlohmann::json& message);

 private:
  void readLoop();
  void waitLoop(const ExitHandler& onExit);

  std::shared_ptr<ScriptBridge> bridge_;
  NodeScriptHostOptions options_;
  int socket_ = -1;
  pid_t child_ = -1;
  std::atomic<bool> exited_{false};
  std::thread reader_;
  std::thread waiter_;
};

}  // namespace klaxo::platform::linux_adapter
