/*
 * Drives ControlServer through real Unix sockets in a temporary directory and checks its answers,
 * deadlines and refusals to start. A client connection writes one JSON line; the server posts the
 * command to the test queue, whose handler in the fixture records and echoes it, and the answer
 * ends with the server closing the connection. The recorded commands are shared between threads
 * under the fixture's mutex, so tests read them through a copying accessor. Tests of the socket
 * directory build their own servers, because they need other paths.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>

#include "env/FakeEnv.h"
#include "host/ControlServer.h"

namespace klaxo::host {
namespace {

using namespace std::chrono_literals;

// The command queue of the tests: runs each task at once on the posting
// thread, or keeps them while held, as a busy main queue would.
class TestQueue : public platform::Queue {
 public:
  void post(platform::Task task) override {
    std::unique_lock lock(mutex_);
    if (held_) {
      kept_.push_back(std::move(task));
      return;
    }
    // The lock is dropped before the task runs, so a task that posts again does not deadlock on
    // this non-recursive mutex.
    lock.unlock();
    task();
  }
  // The delay is ignored: the task runs now, or is kept while the queue is held, and the caller
  // gets a default handle.
  platform::DelayedTask postDelayed(platform::Seconds, platform::Task task) override {
    post(std::move(task));
    return {};
  }
  // False even while a task is running, so no thread ever counts as being on this queue.
  bool isCurrent() const override { return false; }
  const std::string& label() const override { return label_; }

  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  // Runs the kept tasks in posting order on the calling thread, so their effects are complete when
  // this returns. They are swapped out first so that none runs under the lock.
  void release() {
    std::deque<platform::Task> kept;
    {
      std::lock_guard lock(mutex_);
      held_ = false;
      kept.swap(kept_);
    }
    for (auto& task : kept) task();
  }

 private:
  std::mutex mutex_;
  bool held_ = false;
  std::deque<platform::Task> kept_;
  std::string label_ = "test";
};

// One connection of a test client. Waits are bounded only so that a broken
// server fails the test instead of hanging it.
class Connection {
 public:
  explicit Connection(const std::filesystem::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts zeroed and at most size - 1 bytes are copied, so the path stays
    // terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // A constructor cannot return a failure, so the result is kept for tests that ask connected().
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Connection() { ::close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool connected() const { return connected_; }
  void send(const std::string& text) {
    // MSG_NOSIGNAL turns a write to a connection the server has closed into a failed assertion;
    // without it SIGPIPE would end the whole test program. The assertion leaves only this method,
    // not the calling test.
    ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size()));
  }

  // Everything the server sends until it closes the connection.
  std::string readToEnd() {
    std::string text;
    char chunk[4096];
    for (;;) {
      pollfd ready{fd_, POLLIN, 0};
      // The 60 seconds apply to each wait, not to the whole answer. The marker makes a server that
      // never closes visible in the text.
      if (::poll(&ready, 1, 60000) <= 0) return text + "<no end>";
      ssize_t received = ::recv(fd_, chunk, sizeof chunk, 0);
      if (received <= 0) return text;
      text.append(chunk, static_cast<std::size_t>(received));
    }
  }
  // Waits for the server to close, then parses the first line. Text that is not a JSON object
  // comes back under "unreadable", so a failed expectation can print what really arrived.
  nlohmann::json answer() {
    auto text = readToEnd();
    auto parsed = nlohmann::json::parse(text.substr(0, text.find('\n')), nullptr, false);
    return parsed.is_object() ? parsed : nlohmann::json{{"unreadable", text}};
  }

 private:
  int fd_;
  bool connected_ = false;
};

class ControlServerTest : public ::testing::Test {
 protected:
  // Nothing here creates "run"; start() has to make it.
  std::filesystem::path socketPath() const { return directory_.path() / "run" / "control.sock"; }

  // Starts the fixture's server with the recording handler. A default limits value keeps the
  // server's own deadlines, and an empty observer is not installed.
  ControlServer& server(ControlServerLimits limits = {}, ControlServer::WaitObserver observer = {}) {
    server_.emplace(
        socketPath(), queue_,
        [this](const ControlCommand& command) {
          std::lock_guard lock(mutex_);
          handled_.push_back(command);
          return nlohmann::json{{"ok", true}, {"command", command}};
        },
        limits);
    // Set before start() so that the very first wait is observed too.
    if (observer) server_->setWaitObserver(std::move(observer));
    auto problem = server_->start();
    // An empty result means the server started; the dereference is evaluated only when the
    // expectation fails.
    EXPECT_FALSE(problem) << *problem;
    return *server_;
  }
  std::vector<ControlCommand> handled() {
    std::lock_guard lock(mutex_);
    return handled_;
  }

  platform::fake::TemporaryDirectory directory_;
  TestQueue queue_;
  std::mutex mutex_;
  std::vector<ControlCommand> handled_;
  // Declared last and so destroyed first: its handler and queue use the members above, which must
  // outlive it.
  std::optional<ControlServer> server_;
};

TEST_F(ControlServerTest, ASlowClientDoesNotHoldUpTheOthers) {
  ControlServerLimits limits;
  limits.readDeadline = std::chrono::minutes(10);  // the slow ones stay for the whole test
  server(limits);
  Connection idle(socketPath());
  Connection trickling(socketPath());
  // Half a request line. The quick client must be answered while this one is unfinished and the
  // idle one has sent nothing.
  trickling.send("{\"comm");
  Connection quick(socketPath());
  quick.send(R"({"command": ["status"]})"
             "\n");
  EXPECT_EQ(quick.answer(), (nlohmann::json{{"ok", true}, {"command", {"status"}}}));
  trickling.send("and\": [\"app\", \"background\"]}\n");
  EXPECT_EQ(trickling.answer()["command"], (nlohmann::json{"app", "background"}));
  ASSERT_TRUE(idle.connected());
  // The quick and the completed trickling command; the idle client adds none.
  EXPECT_EQ(handled().size(), 2u);
}

TEST_F(ControlServerTest, TheClientTakesTheLargeAnswerOfAHostWithManyAreas) {
  // As large as the status of 100,000 monitored areas.
  const std::string large(20 << 20, 'a');
  ControlServer big(socketPath(), queue_, [&large](const ControlCommand&) {
    return nlohmann::json{{"ok", true}, {"text", large}};
  });
  ASSERT_FALSE(big.start());
  // Uses the host's own client function instead of Connection, since its handling of a 20 MiB
  // answer is what is tested.
  auto answer = sendControlCommand(socketPath(), {"status"});
  // Cut to 200 characters so that a failure does not print the whole answer.
  EXPECT_EQ(answer["ok"], true) << answer.dump().substr(0, 200);
  EXPECT_EQ(answer["text"].get<std::string>().size(), large.size());
}

TEST_F(ControlServerTest, AClientThatNeverEndsItsLineIsCutOffAtTheDeadline) {
  ControlServerLimits limits;
  limits.readDeadline = 100ms;
  server(limits);
  Connection silent(socketPath());
  Connection trickling(socketPath());
  // One byte without a newline must not save a client from the deadline.
  trickling.send("{");
  for (auto* connection : {&silent, &trickling}) {
    auto answer = connection->answer();
    EXPECT_EQ(answer["ok"], false) << answer;
    EXPECT_NE(answer.value("error", "").find("no whole request line within 100 ms"), std::string::npos) << answer;
  }
  EXPECT_TRUE(handled().empty());
}

TEST_F(ControlServerTest, ARequestLineOverTheBoundIsRefusedAtOnce) {
  ControlServerLimits limits;
  limits.readDeadline = std::chrono::minutes(10);  // the answer cannot come from the deadline
  server(limits);
  Connection flooding(socketPath());
  // One byte over the bound and no newline, so the refusal has to come from the length alone.
  flooding.send(std::string(kMaxControlRequestBytes + 1, 'x'));
  auto answer = flooding.answer();
  EXPECT_EQ(answer["ok"], false);
  EXPECT_NE(answer.value("error", "").find("longer than 65536 bytes"), std::string::npos) << answer;
  EXPECT_TRUE(handled().empty());
}

TEST_F(ControlServerTest, ACommandWithAPartThatIsNotTextIsRefusedAndNotRun) {
  server();
  Connection client(socketPath());
  client.send(R"({"command": ["app", 5, "background"]})"
              "\n");
  auto answer = client.answer();
  EXPECT_EQ(answer["ok"], false);
  // Parts are counted from 1: the 5 at index 1 is part 2.
  EXPECT_NE(answer.value("error", "").find("part 2 is a number"), std::string::npos) << answer;
  EXPECT_TRUE(handled().empty());
}

TEST_F(ControlServerTest, ACommandTheQueueDoesNotStartInTimeIsAnsweredBusyAndNeverRuns) {
  ControlServerLimits limits;
  limits.runDeadline = 100ms;
  server(limits);
  // Held before the request is sent, so the command is posted but cannot start within the 100 ms.
  queue_.hold();
  Connection client(socketPath());
  client.send(R"({"command": ["app", "background"]})"
              "\n");
  auto answer = client.answer();
  EXPECT_NE(answer.value("error", "").find("the host is busy; the command did not run"), std::string::npos) << answer;
  // Runs the kept task on this thread, so the check below sees its final effect: it must notice
  // that the server gave up on it and skip the handler.
  queue_.release();
  EXPECT_TRUE(handled().empty()) << "a command given up on does not run later";
}

TEST_F(ControlServerTest, AnIdleServerWaitsWithoutATimeout) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<ControlServer::Wait> waits;
  auto observer = [&](const ControlServer::Wait& wait) {
    std::lock_guard lock(mutex);
    waits.push_back(wait);
    changed.notify_all();
  };
  auto waitFor = [&](std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 60s, [&] { return waits.size() >= count; });
  };
  server({}, observer);
  // The first wait comes before any client connects, which gives the loop below an idle wait to
  // check.
  ASSERT_TRUE(waitFor(1));
  {
    Connection client(socketPath());
    client.send(R"({"command": ["status"]})"
                "\n");
    EXPECT_EQ(client.answer()["ok"], true);
  }
  // The server is idle again once it waits with no client.
  std::unique_lock lock(mutex);
  // The size must exceed 1 because the first recorded wait already has no clients and would
  // satisfy the second condition alone. The lock stays held, so the list cannot grow during the
  // loop.
  ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return waits.size() > 1 && waits.back().clients == 0; }));
  bool servedAClient = false;
  for (const auto& wait : waits) {
    // Compares two truths: a wait has no timeout exactly when it has no clients.
    EXPECT_EQ(wait.clients == 0, !wait.timeout.has_value()) << "clients " << wait.clients;
    if (wait.timeout) {
      EXPECT_LE(*wait.timeout, ControlServerLimits{}.runDeadline);
    }
    servedAClient = servedAClient || wait.clients == 1;
  }
  // Without this the test could pass on idle waits only, never having checked one with a timeout.
  EXPECT_TRUE(servedAClient);
}

// What start() makes of the socket's directory: `mode` is the directory's
// mode before (0 when it is missing).
struct DirectoryCase {
  std::string name;
  mode_t mode;
  std::string error;  // empty: the server starts
};

// Uses lstat so that a symbolic link is not followed. The mask drops the file type but keeps the
// sticky bit, so 01777 compares whole; a path that cannot be read gives 0.
mode_t modeOf(const std::filesystem::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

TEST_F(ControlServerTest, TheSocketDirectoryKeepsItsModeAndAnUnsafeOneIsRefused) {
  const DirectoryCase cases[] = {
      {"missing", 0, ""},
      {"private", 0700, ""},
      {"readable", 0755, ""},
      // A stand-in for /tmp, which a test must not risk changing.
      {"shared-sticky", 01777, ""},
      {"group-sticky", 01770, ""},
      {"shared", 0777, "can be written by other users and is not sticky"},
      {"group-writable", 0770, "can be written by other users and is not sticky"},
  };
  for (const auto& c : cases) {
    auto directory = directory_.path() / c.name;
    if (c.mode != 0) {
      // The mode is set by a separate chmod because directory creation is subject to the umask:
      // with 022, a wanted 0777 would become 0755 and the case would test nothing.
      std::filesystem::create_directory(directory);
      ::chmod(directory.c_str(), c.mode);
    }
    ControlServer server(directory / "control.sock", queue_, [](const ControlCommand&) { return nlohmann::json(); });
    auto problem = server.start();
    if (c.error.empty()) {
      EXPECT_FALSE(problem) << c.name << ": " << *problem;
      EXPECT_EQ(modeOf(directory / "control.sock"), 0600u) << c.name;
    } else {
      ASSERT_TRUE(problem) << c.name;
      EXPECT_NE(problem->find(c.error), std::string::npos) << c.name << ": " << *problem;
      EXPECT_FALSE(std::filesystem::exists(directory / "control.sock")) << c.name;
    }
    // A directory the server made is 0700; an existing one keeps its mode, whether the server
    // started or refused. Checked again after stop(), which must not change it either.
    EXPECT_EQ(modeOf(directory), c.mode == 0 ? 0700u : c.mode) << c.name;
    server.stop();
    EXPECT_EQ(modeOf(directory), c.mode == 0 ? 0700u : c.mode) << c.name << " after the server";
  }
}

TEST_F(ControlServerTest, WhatIsNotAStaleSocketOfOursIsLeftAlone) {
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path& directory)> prepare;
    std::string error;
  };
  // Lives outside the loop so that this host still listens when the last lines connect to it.
  std::optional<ControlServer> listening;
  const Case cases[] = {
      {"a file at the path",
       [](const std::filesystem::path& directory) {
         std::filesystem::create_directory(directory);
         std::ofstream(directory / "control.sock") << "keep";
       },
       "exists and is not a control socket of yours"},
      {"a host listening at the path",
       [&](const std::filesystem::path& directory) {
         listening.emplace(directory / "control.sock", queue_, [](const ControlCommand&) { return nlohmann::json(); });
         ASSERT_FALSE(listening->start());
       },
       "a klaxo host already listens on"},
      {"a symbolic link as the directory",
       [this](const std::filesystem::path& directory) {
         std::filesystem::create_directory(directory_.path() / "target");
         std::filesystem::create_directory_symlink(directory_.path() / "target", directory);
       },
       "is a symbolic link"},
  };
  for (const auto& c : cases) {
    // The position in the array names the directory: the file is in case-0, the live socket in
    // case-1 and the link is case-2. The checks after the loop rely on this order.
    auto directory = directory_.path() / ("case-" + std::to_string(&c - cases));
    // Each case creates the directory itself, because the link case needs the path to be free.
    c.prepare(directory);
    ControlServer server(directory / "control.sock", queue_, [](const ControlCommand&) { return nlohmann::json(); });
    auto problem = server.start();
    ASSERT_TRUE(problem) << c.name;
    EXPECT_NE(problem->find(c.error), std::string::npos) << c.name << ": " << *problem;
  }
  // The refused server removed neither the file nor the live socket.
  EXPECT_TRUE(std::filesystem::exists(directory_.path() / "case-0" / "control.sock"));
  // Connecting proves more than the file's existence: the first host still accepts on its socket
  // after the second was refused and destroyed.
  Connection client(directory_.path() / "case-1" / "control.sock");
  EXPECT_TRUE(client.connected());
}

TEST_F(ControlServerTest, ADirectoryOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a directory to another user";
  auto directory = directory_.path() / "theirs";
  std::filesystem::create_directory(directory);
  ::chmod(directory.c_str(), 0755);
  // Mode 0755 is accepted in the mode test above, so the owner is the only reason left for a
  // refusal.
  ASSERT_EQ(::chown(directory.c_str(), 65534, 65534), 0);
  ControlServer server(directory / "control.sock", queue_, [](const ControlCommand&) { return nlohmann::json(); });
  auto problem = server.start();
  ASSERT_TRUE(problem);
  EXPECT_NE(problem->find("belongs to another user"), std::string::npos) << *problem;
}

}  // namespace
}  // namespace klaxo::host
