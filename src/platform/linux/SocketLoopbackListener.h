#pragma once

#include "platform/LoopbackListener.h"

namespace klaxo::platform::linux_adapter {

// One-shot HTTP listeners on 127.0.0.1 with plain sockets and a thread each:
// the thread accepts one connection, stops listening, reads the request head
// (at most kMaxRequestBytes, within kReadSeconds), hands it to the handler's
// queue, waits for the answer (at most kAnswerSeconds), writes it with
// "Connection: close" and ends.
class SocketLoopbackListenerFactory : public LoopbackListenerFactory {
 public:
  static constexpr std::size_t kMaxRequestBytes = std::size_t{16} * 1024;
  static constexpr int kReadSeconds = 10;
  static constexpr int kAnswerSeconds = 30;

  std::variant<std::shared_ptr<LoopbackListener>, Error> listen(int port, Queue& queue,
                                                                LoopbackHandler handler) override;
};

}  // namespace klaxo::platform::linux_adapter
