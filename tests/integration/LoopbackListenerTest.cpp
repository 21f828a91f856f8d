// The sign-in's one-shot loopback listener on a real socket.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <vector>

#include "platform/linux/AsioScheduler.h"
#include "platform/linux/SocketLoopbackListener.h"

namespace klaxo::integration {
namespace {

using platform::linux_adapter::SocketLoopbackListenerFactory;

// A connection to 127.0.0.1:port (or [::1]:port); -1 when nothing listens.
int connectTo(int port, bool ipv6 = false) {
  const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  // Large enough and suitably aligned for either address family; length then tells connect() how
  // much of it is in use.
  sockaddr_storage address{};
  socklen_t length = 0;
  if (ipv6) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<std::uint16_t>(port));
    v6.sin6_addr = in6addr_loopback;
    length = sizeof v6;
  } else {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<std::uint16_t>(port));
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof v4;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Connects, sends request and reads until the server closes; "" when nothing
// listens.
std::string exchange(int port, const std::string& request, bool ipv6 = false) {
  const int fd = connectTo(port, ipv6);
  if (fd < 0) return "";
  (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  // recv() returns 0 once the server closes and a negative value on error, and both end the loop.
  // A server that kept the connection open would block the test here, so these exchanges depend on
  // it closing after its answer.
  for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
    answer.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return answer;
}

// Holds a listener's surroundings and a record of what reached its handler. The handler runs on a
// background queue while the test thread reads the record, hence the mutex around targets and the
// promise that hands over the first request.
class LoopbackListenerTest : public ::testing::Test {
 protected:
  // Listens; each request is kept and answered with its target: status for
  // "/callback" and unreadable requests, 404 for any other target.
  std::shared_ptr<platform::LoopbackListener> listen(int status = 200, int port = 0) {
    auto made = factory.listen(
        port, scheduler.backgroundQueue(platform::QueuePriority::Default),
        [this, status](const platform::LoopbackRequest& request, const platform::LoopbackRespond& respond) {
          {
            std::lock_guard lock(mutex);
            targets.push_back(request.target);
            // A promise can be set only once and throws on a second attempt, so just the first
            // request is passed on. Later ones are seen through targets alone.
            if (targets.size() == 1) received.set_value(request);
          }
          // A request with a problem may have no usable target, so it gets the given status
          // whatever its target says.
          const bool other = !request.problem && !request.target.starts_with("/callback");
          respond({.status = other ? 404 : status, .html = "<p>" + request.target + "</p>"});
        });
    // On failure the variant holds something else. This check records that, and std::get below
    // then throws.
    EXPECT_TRUE(std::holds_alternative<std::shared_ptr<platform::LoopbackListener>>(made));
    return std::get<std::shared_ptr<platform::LoopbackListener>>(made);
  }

  platform::linux_adapter::AsioScheduler scheduler{1};
  SocketLoopbackListenerFactory factory;
  std::mutex mutex;
  std::vector<std::string> targets;  // guarded by mutex
  // Good for one request; a test that needs another must replace it and also clear targets.
  std::promise<platform::LoopbackRequest> received;
};

TEST_F(LoopbackListenerTest, StrayAndSlowConnectionsHoldUpNothingAndServingGoesOnUntilClosed) {
  auto listener = listen();
  // listen() passed port 0, which lets the system choose a free port, so the real number has to be
  // asked for.
  const int port = listener->port();
  ASSERT_GT(port, 0);
  EXPECT_EQ(listener->host(), "127.0.0.1");
  // A browser's pre-connection that sends nothing, and a client stuck halfway.
  const int silent = connectTo(port);
  const int slow = connectTo(port);
  ASSERT_GE(silent, 0);
  ASSERT_GE(slow, 0);
  (void)!::send(slow, "GET /callback?co", 16, MSG_NOSIGNAL);
  // Both idle connections are still open at this point. A listener that served one connection at a
  // time would be stuck on the silent one, and this exchange would not return.
  auto stray = exchange(port, "GET /favicon.ico HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(stray.starts_with("HTTP/1.1 404 Not Found\r\n")) << stray;
  auto answer = exchange(port, "GET /callback?code=c&state=s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_TRUE(answer.ends_with("<p>/callback?code=c&state=s</p>")) << answer;
  {
    std::lock_guard lock(mutex);
    // The silent and the half-sent connection are absent: the handler is called for neither.
    EXPECT_EQ(targets, (std::vector<std::string>{"/favicon.ico", "/callback?code=c&state=s"}));
  }
  ::close(silent);
  ::close(slow);
  listener->close();
  // exchange() gives "" because the connection is refused now that the listener is closed.
  EXPECT_EQ(exchange(port, "GET / HTTP/1.1\r\n\r\n"), "");
}

TEST_F(LoopbackListenerTest, WhereTheIpv4AddressCannotBeHadIpv6ServesAndTheHostSaysSo) {
  // Holds 127.0.0.1:port, so that only [::1]:port is free.
  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is still zero here, so the system picks a free one, and getsockname() below writes it
  // back into address.
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
  // The port comes back in network byte order.
  const int port = ntohs(address.sin_port);
  // The port is fixed this time, so the listener cannot avoid the clash by taking another one.
  auto listener = listen(200, port);
  EXPECT_EQ(listener->host(), "[::1]");
  EXPECT_EQ(listener->port(), port);
  // The last argument connects over IPv6. Over IPv4 it would reach the test's own socket, which
  // never answers.
  auto answer = exchange(port, "GET /callback?code=c HTTP/1.1\r\n\r\n", true);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  listener->close();
  ::close(taken);
}

TEST_F(LoopbackListenerTest, OneRequestIsAnsweredWithConnectionClose) {
  auto listener = listen();
  ASSERT_GT(listener->port(), 0);
  auto answer = exchange(listener->port(), "GET /callback?code=c&state=s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_NE(answer.find("Connection: close"), std::string::npos);
  EXPECT_TRUE(answer.ends_with("<p>/callback?code=c&state=s</p>")) << answer;
  // Does not block in practice: the handler sets the promise before it responds, and the response
  // has already been read.
  auto request = received.get_future().get();
  EXPECT_EQ(request.method, "GET");
  EXPECT_FALSE(request.problem.has_value());
  listener->close();
}

TEST_F(LoopbackListenerTest, AnOversizedOrMalformedRequestIsReportedAsAProblem) {
  // The first request has a target of over 20000 characters, and the second has no method, target
  // and version to split.
  for (const auto& text :
       {std::string("GET /") + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n", std::string("NONSENSE\r\n\r\n")}) {
    // The promise was used up by the previous round. Clearing targets matters as much: the handler
    // sets the promise only when the list grows to one, so with an old entry left in it the get()
    // below would wait forever.
    received = {};
    targets.clear();
    // The handler answers unreadable requests with this status, so a 400 shows that the request
    // reached it and that its answer was sent.
    auto listener = listen(400);
    auto answer = exchange(listener->port(), text);
    auto request = received.get_future().get();
    EXPECT_TRUE(request.problem.has_value()) << text.substr(0, 20);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << answer.substr(0, 40);
    listener->close();
  }
}

TEST_F(LoopbackListenerTest, ClosingBeforeAnyRequestStopsListeningAtOnce) {
  auto listener = listen();
  const int port = listener->port();
  listener->close();
  // Dropping the last reference the test holds, after close(), must leave no socket listening, so
  // the connection below has to fail.
  listener.reset();
  EXPECT_EQ(exchange(port, "GET / HTTP/1.1\r\n\r\n"), "");
}

}  // namespace
}  // namespace klaxo::integration
