#include "platform/linux/SocketLoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/logging/Logging.h"

namespace klaxo::platform::linux_adapter {
namespace {

Error listenerError(const std::string& what) {
  return Error{.domain = ErrorDomain::SignIn,
               .code = ErrorCode::SignInErrorListenerUnavailable,
               .description = "Cannot listen on 127.0.0.1: " + what + " (" + std::strerror(errno) + ")."};
}

// The answer the handler gives, shared with the respond callback, which may
// outlive the listener.
struct AnswerSlot {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<LoopbackAnswer> answer;
  bool closed = false;
};

const char* reasonOf(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    default: return "Error";
  }
}

class SocketLoopbackListener : public LoopbackListener {
 public:
  SocketLoopbackListener(int listening, int wake, int port)
      : listening_(listening), wake_(wake), port_(port), slot_(std::make_shared<AnswerSlot>()) {}
  ~SocketLoopbackListener() override {
    close();
    ::close(wake_);
  }

  void start(Queue& queue, LoopbackHandler handler) {
    thread_ = std::thread([this, &queue, handler = std::move(handler)] { serve(queue, handler); });
  }

  int port() const override { return port_; }

  void close() override {
    {
      std::lock_guard lock(slot_->mutex);
      if (slot_->closed && !thread_.joinable()) return;
      slot_->closed = true;
    }
    slot_->changed.notify_all();
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }

 private:
  // Waits until fd is readable; false when woken to close or past deadline.
  bool waitReadable(int fd, std::chrono::steady_clock::time_point deadline) const {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake_, POLLIN, 0}};
      const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 60'000)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || (fds[1].revents & POLLIN) != 0) return false;
      if (fds[0].revents != 0) return true;
    }
  }

  LoopbackRequest readRequest(int client) const {
    using Factory = SocketLoopbackListenerFactory;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Factory::kReadSeconds);
    std::string head;
    char buffer[4096];
    std::size_t headEnd = std::string::npos;
    while ((headEnd = head.find("\r\n\r\n")) == std::string::npos) {
      if (head.size() > Factory::kMaxRequestBytes) return {.problem = "the request is too large"};
      if (!waitReadable(client, deadline)) return {.problem = "the request did not arrive in time"};
      const auto got = ::recv(client, buffer, sizeof buffer, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return {.problem = "the connection closed before the request was complete"};
      head.append(buffer, static_cast<std::size_t>(got));
    }
    if (headEnd > Factory::kMaxRequestBytes) return {.problem = "the request is too large"};
    // "GET /path?query HTTP/1.1"
    const auto lineEnd = head.find("\r\n");
    const auto line = head.substr(0, lineEnd);
    const auto firstSpace = line.find(' ');
    const auto secondSpace = line.find(' ', firstSpace == std::string::npos ? 0 : firstSpace + 1);
    if (firstSpace == std::string::npos || secondSpace == std::string::npos ||
        !line.substr(secondSpace + 1).starts_with("HTTP/1.")) {
      return {.problem = "the request line is malformed"};
    }
    return {.method = line.substr(0, firstSpace), .target = line.substr(firstSpace + 1, secondSpace - firstSpace - 1)};
  }

  void serve(Queue& queue, const LoopbackHandler& handler) {
    const auto forever = std::chrono::steady_clock::now() + std::chrono::hours(24 * 365);
    int client = -1;
    while (client < 0) {
      if (!waitReadable(listening_, forever)) break;
      client = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0 && errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) break;
    }
    // One request only: nobody else may connect from here on.
    ::close(listening_);
    listening_ = -1;
    if (client < 0) return;
    auto request = readRequest(client);
    std::weak_ptr<AnswerSlot> weakSlot = slot_;
    queue.post([handler, request, weakSlot] {
      handler(request, [weakSlot](LoopbackAnswer answer) {
        auto slot = weakSlot.lock();
        if (!slot) return;
        {
          std::lock_guard lock(slot->mutex);
          if (slot->answer) return;
          slot->answer = std::move(answer);
        }
        slot->changed.notify_all();
      });
    });
    std::optional<LoopbackAnswer> answer;
    {
      std::unique_lock lock(slot_->mutex);
      slot_->changed.wait_for(lock, std::chrono::seconds(SocketLoopbackListenerFactory::kAnswerSeconds),
                              [this] { return slot_->answer.has_value() || slot_->closed; });
      answer = slot_->answer;
    }
    if (!answer) answer = LoopbackAnswer{.status = 500, .html = "<!doctype html><title>Error</title>"};
    std::string response = "HTTP/1.1 " + std::to_string(answer->status) + " " + reasonOf(answer->status) +
                           "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
                           "Connection: close\r\nContent-Length: " +
                           std::to_string(answer->html.size()) + "\r\n\r\n" + answer->html;
    std::size_t sent = 0;
    while (sent < response.size()) {
      const auto wrote = ::send(client, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) break;
      sent += static_cast<std::size_t>(wrote);
    }
    ::shutdown(client, SHUT_WR);
    ::close(client);
  }

  int listening_;
  const int wake_;
  const int port_;
  std::shared_ptr<AnswerSlot> slot_;
  std::thread thread_;
};

}  // namespace

std::variant<std::shared_ptr<LoopbackListener>, Error> SocketLoopbackListenerFactory::listen(int port, Queue& queue,
                                                                                             LoopbackHandler handler) {
  if (port < 0 || port > 65535) {
    errno = EINVAL;
    return listenerError("port " + std::to_string(port));
  }
  const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listening < 0) return listenerError("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listening, 4) != 0 ||
      ::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    auto error = listenerError("port " + std::to_string(port));
    ::close(listening);
    return error;
  }
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    auto error = listenerError("eventfd");
    ::close(listening);
    return error;
  }
  auto listener = std::make_shared<SocketLoopbackListener>(listening, wake, ntohs(address.sin_port));
  listener->start(queue, std::move(handler));
  return std::static_pointer_cast<LoopbackListener>(listener);
}

}  // namespace klaxo::platform::linux_adapter
