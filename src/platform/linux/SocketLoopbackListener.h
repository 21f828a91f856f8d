#pragma once

#include "platform/LoopbackListener.h"

namespace klaxo::platform::linux_adapter {

// HTTP listeners on 127.0.0.1 (else [::1]) with plain sockets and a thread
// each. The thread serves up to kMaxConnections connections at once with one
// poll: each may send at most kMaxRequestBytes of request head within
// kReadSeconds (a connection that sends nothing or too slowly is closed, and
// holds up no other); a complete head goes to the handler's queue and its
// answer (at most kAnswerSeconds later, else 500) is written with
// "Connection: close". It serves until closed.
class SocketLoopbackListenerFactory : public LoopbackListenerFactory {
 public:
  static constexpr std::size_t kMaxRequestBytes = std::size_t{16} * 1024;
  static constexpr std::size_t kMaxConnections = 16;
  static constexpr int kReadSeconds = 10;
  static constexpr int kAnswerSeconds = 30;

  std::variant<std::shared_ptr<LoopbackListener>, Error> listen(int port, Queue& queue,
                                                                LoopbackHandler handler) override;
};

}  // namespace klaxo::platform::linux_adapter
