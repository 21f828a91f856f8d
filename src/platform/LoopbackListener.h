#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/Error.h"
#include "platform/Scheduler.h"

namespace klaxo::platform {

// One HTTP request a loopback listener took: its method and its target
// (path and query as sent, not decoded), or the reason it could not be read.
struct LoopbackRequest {
  std::string method{};
  std::string target{};
  // Set when the request was malformed or too large; method and target are
  // then empty.
  std::optional<std::string> problem{};
};

// What the listener answers the browser: a status and a small HTML page.
struct LoopbackAnswer {
  int status = 200;
  std::string html{};
};

// An HTTP listener on the loopback address for a browser sign-in's redirect
// back to the application. It serves every request that arrives (anything
// local may connect) until it is closed, each answered by the handler;
// connections, their bytes and their time are bounded, and a slow one does
// not hold up the others. Closing it (or dropping the last reference) stops
// listening at once.
class LoopbackListener {
 public:
  virtual ~LoopbackListener() = default;
  virtual int port() const = 0;
  // The address as a URL names it: "127.0.0.1", or "[::1]" where the IPv4
  // loopback address could not be had.
  virtual std::string host() const { return "127.0.0.1"; }
  // Stops listening; a request not yet answered gets no answer. Idempotent.
  virtual void close() = 0;
};

// Hands each request to the handler on the given queue; the handler answers
// it by calling respond once (a later call does nothing).
using LoopbackRespond = std::function<void(LoopbackAnswer answer)>;
using LoopbackHandler = std::function<void(const LoopbackRequest& request, LoopbackRespond respond)>;

class LoopbackListenerFactory {
 public:
  virtual ~LoopbackListenerFactory() = default;
  // Listens on 127.0.0.1:port, or on [::1]:port when that cannot be had (0:
  // an ephemeral port the system picks); the error when neither can.
  virtual std::variant<std::shared_ptr<LoopbackListener>, Error> listen(int port, Queue& queue,
                                                                        LoopbackHandler handler) = 0;
};

}  // namespace klaxo::platform
