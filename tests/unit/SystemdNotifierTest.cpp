/*
 * Plays systemd's end of the notify protocol over a real datagram socket and checks what
 * SystemdNotifier sends to it. The environment is set first, then the notifier is built, then the
 * fake clock moves while the socket is drained between steps. Each drain empties the queue, so an
 * expectation covers only what was sent since the drain before it.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <vector>

#include "base/FileDescriptor.h"
#include "env/FakeEnv.h"
#include "platform/linux/SystemdNotifier.h"

namespace klaxo {
namespace {

using platform::linux_adapter::SystemdNotifier;

// systemd's end of the notify socket: a datagram socket in a temporary
// directory, named by NOTIFY_SOCKET for the notifier.
class NotifySocket {
 public:
  // Non-blocking, so that received() ends once the queue is empty instead of waiting for another
  // datagram.
  explicit NotifySocket(const std::filesystem::path& directory)
      : socket_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
    const auto path = (directory / "notify").string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    // An ASSERT returns from its function, which a constructor does not allow, so the result is
    // kept for the test to check.
    bound_ = ::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
  }
  ~NotifySocket() {
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("WATCHDOG_USEC");
  }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  bool bound() const { return bound_; }
  // Every datagram received so far.
  std::vector<std::string> received() {
    std::vector<std::string> messages;
    char buffer[4096];
    ssize_t size = 0;
    while ((size = ::recv(socket_.get(), buffer, sizeof buffer, 0)) > 0) messages.emplace_back(buffer, size);
    return messages;
  }

 private:
  FileDescriptor socket_;
  bool bound_ = false;
};

TEST(SystemdNotifierTest, ReadyStatusWatchdogAndStoppingReachSystemd) {
  platform::fake::FakeEnv fake;
  NotifySocket systemd(fake.dataDirectory());
  ASSERT_TRUE(systemd.bound());
  ::setenv("WATCHDOG_USEC", "200000", 1);
  ::unsetenv("WATCHDOG_PID");
  SystemdNotifier notifier(fake.scheduler().mainQueue());
  ASSERT_EQ(notifier.watchdogInterval(), std::chrono::microseconds(200000));

  notifier.ready("Running\nwith a second line");
  notifier.startWatchdog();
  notifier.startWatchdog();  // once is enough
  // A newline separates assignments in the protocol, so the one inside the status text must arrive
  // as a space.
  EXPECT_EQ(systemd.received(), std::vector<std::string>{"READY=1\nSTATUS=Running with a second line"});
  // The counts fit a ping every 100 ms, half the 200 ms interval: none at 90 ms, one by 110 ms,
  // two more by 310 ms. A second timer from the repeated startWatchdog() would show up as extra
  // pings.
  fake.advance(0.09);
  EXPECT_TRUE(systemd.received().empty());
  fake.advance(0.02);
  EXPECT_EQ(systemd.received(), std::vector<std::string>{"WATCHDOG=1"});
  fake.advance(0.2);
  EXPECT_EQ(systemd.received(), (std::vector<std::string>{"WATCHDOG=1", "WATCHDOG=1"}));
  notifier.stopping();
  EXPECT_EQ(systemd.received(), std::vector<std::string>{"STOPPING=1\nSTATUS=Stopping"});
}

TEST(SystemdNotifierTest, WithoutAWatchdogOrASocketNothingIsScheduled) {
  platform::fake::FakeEnv fake;
  ::unsetenv("NOTIFY_SOCKET");
  ::unsetenv("WATCHDOG_USEC");
  SystemdNotifier notifier(fake.scheduler().mainQueue());
  EXPECT_FALSE(notifier.watchdogInterval());
  notifier.ready("Running");
  notifier.startWatchdog();
  EXPECT_EQ(fake.scheduler().pendingCount(), 0U) << "an idle host does not wake up for a watchdog nobody asked for";
}

}  // namespace
}  // namespace klaxo
