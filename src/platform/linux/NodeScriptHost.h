#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/FileDescriptor.h"
#include "platform/script/ScriptBridge.h"

namespace klaxo::platform::linux_adapter {

struct NodeScriptHostOptions {
  std::filesystem::path hostScript;  // runtime/host.js
  std::filesystem::path bundle;      // the script bundle
  std::string node = "node";         // looked up on PATH unless it holds a '/'
};

// Runs the script bundle in a Node.js child process. The child gets one end of
// a socket pair as file descriptor 3 and exchanges one JSON message per line
// with the ScriptBridge; its stdout and stderr are the host's.
// The child dies with the host: it gets SIGKILL when the thread that started
// it ends (so call start() on a thread that outlives the child, such as the
// main queue's), and it does not run at all when the host is already gone.
class NodeScriptHost {
 public:
  using ExitHandler = std::function<void(int status)>;

  // Messages waiting for the child beyond this many bytes are dropped: the
  // script has stopped reading.
  static constexpr std::size_t kMaxOutgoingBytes = std::size_t{64} * 1024 * 1024;
  // How long stop() lets the child end after SIGTERM before it sends SIGKILL.
  static constexpr std::chrono::seconds kStopGrace{5};

  NodeScriptHost(std::shared_ptr<ScriptBridge> bridge, NodeScriptHostOptions options);
  ~NodeScriptHost();
  NodeScriptHost(const NodeScriptHost&) = delete;
  NodeScriptHost& operator=(const NodeScriptHost&) = delete;

  // Starts the child. Returns an error a person can act on when Node.js or
  // the bundle is missing. onExit runs on a host thread with the child's exit
  // status (128 + signal when it was killed); it must not call stop().
  std::optional<std::string> start(ExitHandler onExit);
  // Ends the child (SIGTERM, then SIGKILL after kStopGrace) and waits for it.
  void stop();

  // Queues one message line for the child and returns at once; a writer
  // thread sends it. Safe from any thread.
  void write(const nlohmann::json& message);

 private:
  std::optional<std::string> spawn();
  void readLoop();
  void writeLoop();
  // Removes queued lines, oldest first, to be sent at once. Needs mutex_.
  std::string takeQueuedLines();
  void waitLoop(const ExitHandler& onExit);
  void endChild();

  std::shared_ptr<ScriptBridge> bridge_;
  NodeScriptHostOptions options_;
  FileDescriptor socket_;
  pid_t child_ = -1;
  std::thread reader_;
  std::thread writer_;
  std::thread waiter_;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool exited_ = false;
  bool readerDone_ = false;
  bool closing_ = false;
  bool writeFailed_ = false;
  std::deque<std::string> outgoing_;
  std::size_t outgoingBytes_ = 0;
};

}  // namespace klaxo::platform::linux_adapter
