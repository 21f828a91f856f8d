/*
 * Serves short HTTP exchanges on a loopback socket, with one thread polling the listening socket,
 * an eventfd and the open connections. A complete request head is parsed and posted to the
 * caller's queue; the handler's answer returns through a mutex-guarded slot, and the eventfd wakes
 * the thread to send it and close the connection. The factory binds the socket, builds the
 * listener and then starts the thread. Closing sets a flag, wakes the thread and waits for it to
 * finish.
 */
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
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/FileDescriptor.h"

namespace klaxo::platform::linux_adapter {
namespace {

using Clock = std::chrono::steady_clock;
using Factory = SocketLoopbackListenerFactory;

// Takes the reason from errno, so it has to run before another call can change it.
Error listenerError(const std::string& what) {
  return Error{.domain = ErrorDomain::SignIn,
               .code = ErrorCode::SignInErrorListenerUnavailable,
               .description = "Cannot listen on the loopback address: " + what + " (" + std::strerror(errno) + ")."};
}

// The handler's answers by connection, shared with the respond callbacks,
// which may outlive the listener.
struct AnswerSlot {
  std::mutex mutex;
  std::map<std::uint64_t, LoopbackAnswer> answers;
  // Borrowed from the listener. Respond callbacks check and use it under the mutex, so none writes
  // to the descriptor after close() has withdrawn it.
  int wake = -1;  // -1 once the listener is gone
};

void wakeUp(int fd) {
  // An eventfd adds the written number to its counter, so several wake-ups before the next read
  // merge into one. The write can fail only when the counter is full, and then the descriptor is
  // readable anyway.
  const std::uint64_t one = 1;
  (void)!::write(fd, &one, sizeof one);
}

const char* reasonOf(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    default: return "Error";
  }
}

std::string responseText(const LoopbackAnswer& answer) {
  // Content-Length counts bytes, as size() does: a UTF-8 "é" adds 2.
  return "HTTP/1.1 " + std::to_string(answer.status) + " " + reasonOf(answer.status) +
         "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
         "Connection: close\r\nContent-Length: " +
         std::to_string(answer.html.size()) + "\r\n\r\n" + answer.html;
}

// "GET /path?query HTTP/1.1" from a complete head.
LoopbackRequest parseHead(const std::string& head) {
  // Only the first line is used. In "GET /cb?x=1 HTTP/1.1" the spaces are at 3 and 11, so the
  // target is the 7 characters from 4, "/cb?x=1".
  const auto line = head.substr(0, head.find("\r\n"));
  const auto firstSpace = line.find(' ');
  const auto secondSpace = line.find(' ', firstSpace == std::string::npos ? 0 : firstSpace + 1);
  // A target with a space in it fails here too: for "GET /a b HTTP/1.1" the text after the second
  // space is "b HTTP/1.1".
  if (firstSpace == std::string::npos || secondSpace == std::string::npos ||
      !line.substr(secondSpace + 1).starts_with("HTTP/1.")) {
    return {.problem = "the request line is malformed"};
  }
  return {.method = line.substr(0, firstSpace), .target = line.substr(firstSpace + 1, secondSpace - firstSpace - 1)};
}

// One accepted connection: reading its head, then waiting for its answer.
struct Connection {
  // Matches an answer to its connection. Vector positions shift and descriptor numbers are reused,
  // but ids only count up, so a late answer cannot reach a newer connection.
  std::uint64_t id = 0;
  FileDescriptor fd;
  std::string head;
  // First the limit for the head to arrive, then, once handed over, the limit for the answer.
  Clock::time_point deadline;
  bool handedOver = false;
};

class SocketLoopbackListener : public LoopbackListener {
 public:
  SocketLoopbackListener(FileDescriptor listening, FileDescriptor wake, int port, std::string host)
      : listening_(std::move(listening)),
        wake_(std::move(wake)),
        port_(port),
        host_(std::move(host)),
        slot_(std::make_shared<AnswerSlot>()) {
    slot_->wake = wake_.get();
  }
  ~SocketLoopbackListener() override { close(); }

  void start(Queue& queue, LoopbackHandler handler) {
    // The queue is captured by reference and must outlive the thread; the handler moves into the
    // thread's closure.
    thread_ = std::thread([this, &queue, handler = std::move(handler)] { serve(queue, handler); });
  }

  int port() const override { return port_; }
  std::string host() const override { return host_; }

  void close() override {
    {
      std::lock_guard lock(slot_->mutex);
      // Flag and slot change under one lock, so a respond callback either finishes its wake-up
      // before this or finds the slot withdrawn.
      if (closing_) return;
      closing_ = true;
      slot_->wake = -1;
    }
    // With no connections the poll waits without limit, so it needs this wake-up. The flag is
    // already set when the thread looks at it.
    wakeUp(wake_.get());
    // The serving thread uses the members until its loop ends, so destruction relies on this join.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }

 private:
  bool isClosing() {
    std::lock_guard lock(slot_->mutex);
    return closing_;
  }

  void serve(Queue& queue, const LoopbackHandler& handler) {
    while (!isClosing()) {
      std::vector<pollfd> fds = {{wake_.get(), POLLIN, 0}};
      // At the limit the listening socket is left out of the poll. Otherwise a waiting client
      // would make every poll return at once, though nobody could accept it.
      const bool accepting = connections_.size() < Factory::kMaxConnections;
      if (accepting) fds.push_back({listening_.get(), POLLIN, 0});
      for (const auto& connection : connections_) {
        // With no events requested, poll still reports a hang-up or an error, while further input
        // from the client no longer wakes the thread.
        fds.push_back({connection.fd.get(), static_cast<short>(connection.handedOver ? 0 : POLLIN), 0});
      }
      const int ready = ::poll(fds.data(), fds.size(), waitMilliseconds());
      // An interrupted poll carries on with no events set, so that round only delivers answers and
      // checks deadlines.
      if (ready < 0 && errno != EINTR) break;
      if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
        // Reading sets the counter back to zero; without it every later poll would return at once.
        std::uint64_t count = 0;
        (void)!::read(wake_.get(), &count, sizeof count);
      }
      if (accepting && ready > 0 && fds[1].revents != 0) acceptOne();
      // Connection k belongs to entry first + k. A connection accepted just above is at the end of
      // the vector and has no entry yet, so the loop is bounded by the entries and not by the
      // connections.
      const std::size_t first = accepting ? 2 : 1;
      for (std::size_t i = first; i < fds.size(); ++i) {
        auto& connection = connections_[i - first];
        if (fds[i].revents == 0) continue;
        if (!connection.handedOver) {
          readFrom(connection, queue, handler);
        } else if ((fds[i].revents & (POLLHUP | POLLERR)) != 0) {
          connection.fd.reset();  // gone before its answer
        }
      }
      // Answers go out before deadlines are checked, so one that is already in the slot wins over
      // the 500.
      writeAnswers();
      dropExpired();
      // Closed connections are erased only here, because erasing inside the loop would shift the
      // others away from their poll entries.
      std::erase_if(connections_, [](const Connection& c) { return c.fd.get() < 0; });
    }
    // Connections still waiting for an answer are closed without one.
    connections_.clear();
    // Closed, the port refuses new connections at once instead of queueing
    // them for nobody.
    listening_.reset();
  }

  int waitMilliseconds() const {
    if (connections_.empty()) return -1;
    auto soonest = connections_.front().deadline;
    for (const auto& connection : connections_) soonest = std::min(soonest, connection.deadline);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(soonest - Clock::now()).count();
    // The cast drops fractions, so 0.6 ms left would become 0 and the loop would spin until the
    // deadline; adding 1 sleeps just past it. A deadline 5 ms gone gives -4, clamped to 0, since a
    // negative timeout would mean no limit.
    return static_cast<int>(std::clamp<long long>(left + 1, 0, 60'000));
  }

  void acceptOne() {
    // The client socket is non-blocking, so a slow client cannot hold the thread in recv().
    const int client = ::accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) return;
    Connection connection;
    connection.id = nextId_++;
    connection.fd = FileDescriptor(client);
    connection.deadline = Clock::now() + std::chrono::seconds(Factory::kReadSeconds);
    connections_.push_back(std::move(connection));
  }

  // Reads what arrived; a complete head goes to the handler, a connection
  // that closed or failed is dropped.
  void readFrom(Connection& connection, Queue& queue, const LoopbackHandler& handler) {
    char buffer[4096];
    // One read per round is enough: poll reports the socket again while bytes remain.
    const auto got = ::recv(connection.fd.get(), buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (got <= 0) return connection.fd.reset();
    connection.head.append(buffer, static_cast<std::size_t>(got));
    const auto headEnd = connection.head.find("\r\n\r\n");
    if (headEnd == std::string::npos && connection.head.size() <= Factory::kMaxRequestBytes) return;
    // The limit applies to where the blank line starts: at offset 16384 the head still passes, at
    // 16385 it does not. Oversized and malformed requests reach the handler too, with the problem
    // set, so the handler decides what to answer.
    auto request = headEnd == std::string::npos || headEnd > Factory::kMaxRequestBytes
                       ? LoopbackRequest{.problem = "the request is too large"}
                       : parseHead(connection.head);
    connection.handedOver = true;
    connection.head.clear();
    connection.deadline = Clock::now() + std::chrono::seconds(Factory::kAnswerSeconds);
    handOver(connection.id, std::move(request), queue, handler);
  }

  void handOver(std::uint64_t id, LoopbackRequest request, Queue& queue, const LoopbackHandler& handler) {
    std::weak_ptr<AnswerSlot> weakSlot = slot_;
    // Runs on the caller's queue, so it carries the id and a weak slot instead of touching the
    // connection, which may be gone by then.
    queue.post([handler, request = std::move(request), weakSlot, id] {
      handler(request, [weakSlot, id](LoopbackAnswer answer) {
        auto slot = weakSlot.lock();
        if (!slot) return;
        std::lock_guard lock(slot->mutex);
        if (slot->wake < 0) return;
        // The first answer stays; a second one given before the thread collects it is ignored.
        slot->answers.try_emplace(id, std::move(answer));
        wakeUp(slot->wake);
      });
    });
  }

  void writeAnswers() {
    std::map<std::uint64_t, LoopbackAnswer> answers;
    {
      std::lock_guard lock(slot_->mutex);
      // Swapping keeps the lock short and lets the sends run without it. Answers whose connection
      // has gone are dropped with the local map.
      answers.swap(slot_->answers);
    }
    for (auto& connection : connections_) {
      auto answer = answers.find(connection.id);
      if (answer != answers.end() && connection.handedOver) finishWith(connection, answer->second);
    }
  }

  // Answers small enough for the socket's buffer; whatever does not fit is lost.
  static void finishWith(Connection& connection, const LoopbackAnswer& answer) {
    // MSG_NOSIGNAL turns a client that has already left into an error result instead of a SIGPIPE,
    // which would end the process by default.
    const auto text = responseText(answer);
    (void)!::send(connection.fd.get(), text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(connection.fd.get(), SHUT_WR);
    connection.fd.reset();
  }

  // A head that did not arrive in time ends silently; an answer that did not
  // come in time is a 500.
  void dropExpired() {
    const auto now = Clock::now();
    for (auto& connection : connections_) {
      // A closed connection stays in the vector until the end of the round and must not be
      // answered again.
      if (connection.fd.get() < 0 || connection.deadline > now) continue;
      if (connection.handedOver) {
        finishWith(connection, {.status = 500, .html = "<!doctype html><title>Error</title>"});
      } else {
        connection.fd.reset();
      }
    }
  }

  FileDescriptor listening_;
  FileDescriptor wake_;
  const int port_;
  const std::string host_;
  std::shared_ptr<AnswerSlot> slot_;
  bool closing_ = false;                 // guarded by slot_->mutex
  std::vector<Connection> connections_;  // the serving thread's only
  std::uint64_t nextId_ = 1;
  std::thread thread_;
};

// A listening socket on the loopback address of one family; none (-1) with
// errno set.
FileDescriptor listenOn(int family, int port, int& boundPort) {
  FileDescriptor fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return FileDescriptor();
  // Large enough for an address of either family.
  sockaddr_storage address{};
  socklen_t length = 0;
  if (family == AF_INET) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<std::uint16_t>(port));
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof v4;
  } else {
    const int only = 1;
    ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<std::uint16_t>(port));
    v6.sin6_addr = in6addr_loopback;
    length = sizeof v6;
  }
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(fd.get(), static_cast<int>(Factory::kMaxConnections)) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return FileDescriptor();
  }
  // For port 0 the kernel picks a free port, so the real number comes from getsockname().
  boundPort = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(address).sin_port
                                      : reinterpret_cast<sockaddr_in6&>(address).sin6_port);
  return fd;
}

}  // namespace

std::variant<std::shared_ptr<LoopbackListener>, Error> SocketLoopbackListenerFactory::listen(int port, Queue& queue,
                                                                                             LoopbackHandler handler) {
  // The later cast to 16 bits would turn 65536 into 0, which asks for any free port.
  if (port < 0 || port > 65535) {
    errno = EINVAL;
    return listenerError("port " + std::to_string(port));
  }
  // Both loopback addresses are tried, the IPv4 one first.
  int boundPort = 0;
  std::string host = "127.0.0.1";
  auto listening = listenOn(AF_INET, port, boundPort);
  if (listening.get() < 0) {
    // The second attempt overwrites errno, and the message gives both reasons.
    const int ipv4Error = errno;
    host = "[::1]";
    listening = listenOn(AF_INET6, port, boundPort);
    if (listening.get() < 0) {
      auto error =
          listenerError("port " + std::to_string(port) + " on 127.0.0.1 (" + std::strerror(ipv4Error) + ") or [::1]");
      return error;
    }
  }
  FileDescriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.get() < 0) return listenerError("eventfd");
  auto listener = std::make_shared<SocketLoopbackListener>(std::move(listening), std::move(wake), boundPort, host);
  listener->start(queue, std::move(handler));
  return std::static_pointer_cast<LoopbackListener>(listener);
}

}  // namespace klaxo::platform::linux_adapter
