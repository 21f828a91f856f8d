#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/LocationManager.h"
#include "platform/linux/FixSourceState.h"

namespace asio {
class io_context;
}

namespace klaxo::platform {
class Queue;
}

namespace klaxo::platform::linux_adapter::gpsd {

using SourceState = FixSourceState;
using linux_adapter::nameOf;

struct ClientOptions {
  std::string address = "127.0.0.1";  // a numeric address: gpsd listens on loopback
  std::uint16_t port = 2947;
  std::size_t longestLine = std::size_t{64} * 1024;
  std::chrono::milliseconds noFixAfter = std::chrono::seconds(10);
  std::chrono::milliseconds firstRetry = std::chrono::seconds(1);
  std::chrono::milliseconds longestRetry = std::chrono::seconds(60);
};

// A gpsd client on the main loop: connects, checks the protocol version,
// asks for the JSON reports and hands on each new fix once (several reports
// of one epoch are one fix). A connection that fails or ends, a line longer
// than the bound or a version it cannot speak ends in a new attempt after a
// back-off (doubling up to the longest). Without a fix for noFixAfter the
// state is NoFix, never a stale position. Handlers run on the main queue.
class Client {
 public:
  struct Events {
    std::function<void(const Location& fix)> fix;
    std::function<void(SourceState state, const std::string& why)> state;
  };

  Client(asio::io_context& context, const Queue& mainQueue, Events events, ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void start();
  SourceState state() const;

 private:
  struct Connection;
  std::shared_ptr<Connection> connection_;
};

}  // namespace klaxo::platform::linux_adapter::gpsd
