/*
 * Exercises CurlHttpClient over loopback sockets: what reaches the server, what comes back, and
 * how each kind of failure is reported. Most tests build a request, hand it to exchange, which
 * blocks until the completion has run on a background queue, and unwrap the outcome with
 * responseOf or errorOf. DevServerFixture supplies injected faults and a record of received
 * requests, TricklingServer the slow and stalled connections. A fault has to be injected before
 * the request that should meet it is sent. The cancellation and concurrency tests call send
 * directly, because one blocking exchange cannot express them.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DevServerFixture.h"
#include "env/FakeEnv.h"
#include "platform/linux/AsioScheduler.h"
#include "platform/linux/CurlHttpClient.h"

namespace klaxo::platform::linux_adapter {
namespace {

using integration::DevServerFixture;
using integration::FaultSpec;
using Kind = TransportError::Kind;

// Bound for one exchange in these tests; far above what any of them needs.
constexpr auto kCompletionLimit = std::chrono::seconds(15);

struct Outcome {
  HttpResult result;
  bool ranOnCompletionQueue = false;
};

class CurlHttpClientTest : public ::testing::Test {
 protected:
  // Declared before completionQueue, whose initialiser uses it. As a fixture member it also
  // outlives the clients made in the test bodies, so a client being destroyed still has a queue
  // for its completions.
  AsioScheduler scheduler{2};
  Queue& completionQueue = scheduler.backgroundQueue(QueuePriority::Default);

  // Sends and waits for the completion, which must come exactly once.
  Outcome exchange(HttpClient& client, HttpRequest request) {
    // The callback shares ownership of the promise, so a completion that arrives after the wait
    // below has given up still finds it alive. A second completion would make set_value throw,
    // since a promise takes one value.
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    client.send(std::move(request), completionQueue, [this, promise](HttpResult result) {
      promise->set_value({std::move(result), completionQueue.isCurrent()});
    });
    if (future.wait_for(kCompletionLimit) != std::future_status::ready) {
      ADD_FAILURE() << "no completion";
      return {TransportError{Kind::Other, "no completion"}};
    }
    return future.get();
  }

  // For a transport error this records a failure and returns an empty response, so the caller's
  // remaining checks still run where std::get would have thrown. errorOf mirrors it.
  static HttpResponse responseOf(const Outcome& outcome) {
    if (const auto* error = std::get_if<TransportError>(&outcome.result)) {
      ADD_FAILURE() << "transport error " << describe(*error);
      return {};
    }
    return std::get<HttpResponse>(outcome.result);
  }

  static TransportError errorOf(const Outcome& outcome) {
    if (const auto* response = std::get_if<HttpResponse>(&outcome.result)) {
      ADD_FAILURE() << "a response with status " << response->status;
      return {};
    }
    return std::get<TransportError>(outcome.result);
  }

  static HttpRequest request(std::string method, std::string url, std::string body = {}) {
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.body = std::move(body);
    return request;
  }
};

// A port nobody listens on: bound once by us, then released.
int unusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves sin_port at 0, which makes bind pick a free port; getsockname then
  // reads back which one, in network byte order.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

TEST_F(CurlHttpClientTest, RequestsArriveAsSentAndResponsesComeBackWhole) {
  DevServerFixture server;
  ASSERT_TRUE(server.isRunning());
  server.injectFault({.path = "/v1/echo", .status = 201, .body = "{\"ok\":true}", .contentType = "application/json"});
  // The explicit length of 9 is needed because the data starts with a zero byte: built from the
  // literal alone, the string would be empty.
  const std::string binary("\x00\x01\xff\r\n--x\x80", 9);
  struct Case {
    std::string method;
    std::string body;
    HttpHeaders headers;
  };
  const std::vector<Case> cases = {
      {"GET", "", {{"X-Tarvel-Client", "iOS/3.0"}, {"X-Tarvel-Client", "extra"}, {"Accept", "application/json"}}},
      {"POST", binary, {{"Content-Type", "application/octet-stream"}}},
      {"PUT", "{\"presence\":[\"a\",\"b\"]}", {{"Content-Type", "application/json"}}},
      {"POST", "", {}},
      {"DELETE", "", {{"Authorization", "Bearer abc"}}},
      {"PATCH", "a=1&b=2", {}},
  };
  CurlHttpClient client;
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.method + " " + testCase.body);
    server.clearRecordedRequests();
    // The %20 must reach the server still encoded and the valueless y must survive, so the query
    // is compared as raw text below.
    auto sent = request(testCase.method, server.url("/v1/echo?x=1%202&y"), testCase.body);
    sent.headers = testCase.headers;
    const auto outcome = exchange(client, sent);
    EXPECT_TRUE(outcome.ranOnCompletionQueue);
    const auto response = responseOf(outcome);
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, "{\"ok\":true}");
    EXPECT_EQ(response.header("content-type"), "application/json");

    const auto recorded = server.recordedRequests();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].method, testCase.method);
    EXPECT_EQ(recorded[0].path, "/v1/echo");
    EXPECT_EQ(recorded[0].query, "x=1%202&y");
    EXPECT_EQ(recorded[0].body, testCase.body);
    for (const auto& [name, value] : testCase.headers) {
      const auto values = recorded[0].headerValues(name);
      EXPECT_NE(std::find(values.begin(), values.end(), value), values.end()) << name << ": " << value;
    }
    // libcurl labels POST data as application/x-www-form-urlencoded and may announce a body with
    // Expect: 100-continue on its own; neither may show up when the request did not ask for it.
    if (!sent.header("Content-Type")) {
      EXPECT_EQ(recorded[0].header("Content-Type"), std::nullopt);
    }
    EXPECT_EQ(recorded[0].header("Expect"), std::nullopt);
  }
}

TEST_F(CurlHttpClientTest, RepeatedHeadersKeepTheirOrder) {
  DevServerFixture server;
  ASSERT_TRUE(server.isRunning());
  CurlHttpClient client;
  auto sent = request("GET", server.url("/v1/anything"));
  sent.addHeader("X-Tarvel-Client", "first");
  sent.addHeader("X-Tarvel-Client", "second");
  responseOf(exchange(client, sent));
  const auto recorded = server.recordedRequests();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].headerValues("X-Tarvel-Client"), (std::vector<std::string>{"first", "second"}));
}

// An HTTP error status is not a transport error: the caller gets the 503 with its body and content
// type, and isSuccess tells it apart.
TEST_F(CurlHttpClientTest, AnErrorStatusWithAnHtmlPageIsAResponse) {
  DevServerFixture server;
  ASSERT_TRUE(server.isRunning());
  const std::string page = "<html><body>Service Unavailable</body></html>";
  server.injectFault({.path = "/v1/session", .status = 503, .body = page, .contentType = "text/html"});
  CurlHttpClient client;
  const auto response = responseOf(exchange(client, request("GET", server.url("/v1/session"))));
  EXPECT_EQ(response.status, 503);
  EXPECT_FALSE(response.isSuccess());
  EXPECT_EQ(response.body, page);
  EXPECT_EQ(response.header("Content-Type"), "text/html");
}

// With a 0.3 s timeout, the 3000 ms delay ends in Timeout; 4096 bytes against a limit of 1024 end
// in TooLarge; a port without a listener gives CannotConnect; a dropped connection and an ftp URL
// both end in Other.
TEST_F(CurlHttpClientTest, TransportFailuresAreTranslated) {
  DevServerFixture server;
  ASSERT_TRUE(server.isRunning());
  server.injectFault({.path = "/v1/slow", .delayMs = 3000});
  server.injectFault({.path = "/v1/dropped", .drop = true});
  server.injectFault({.path = "/v1/large", .status = 200, .body = std::string(4096, 'x')});
  struct Case {
    std::string url;
    Kind expected;
  };
  const std::vector<Case> cases = {
      {server.url("/v1/slow"), Kind::Timeout},
      {server.url("/v1/dropped"), Kind::Other},
      {server.url("/v1/large"), Kind::TooLarge},
      {"http://127.0.0.1:" + std::to_string(unusedPort()) + "/v1/session", Kind::CannotConnect},
      {"ftp://127.0.0.1/file", Kind::Other},
  };
  CurlHttpClient client({.maxResponseBytes = 1024});
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.url);
    auto sent = request("GET", testCase.url);
    sent.timeout = Seconds(0.3);
    const auto outcome = exchange(client, sent);
    EXPECT_TRUE(outcome.ranOnCompletionQueue);
    const auto error = errorOf(outcome);
    EXPECT_EQ(error.kind, testCase.expected) << describe(error);
    EXPECT_FALSE(error.message.empty());
  }
}

TEST_F(CurlHttpClientTest, AMalformedHeaderIsRefusedBeforeAnythingIsSent) {
  DevServerFixture server;
  ASSERT_TRUE(server.isRunning());
  CurlHttpClient client;
  auto sent = request("GET", server.url("/v1/session"));
  // Written out as it stands, this value would end its own line and begin a second header,
  // X-Other. The client has to refuse the whole request, and the server's empty record shows that
  // none got through.
  sent.addHeader("X-Injected", "a\r\nX-Other: b");
  EXPECT_EQ(errorOf(exchange(client, sent)).kind, Kind::Other);
  EXPECT_TRUE(server.recordedRequests().empty());
}

TEST_F(CurlHttpClientTest, CancelCompletesTheRequestAsCancelled) {
  DevServerFixture server;
  ASSERT_TRUE(server.isRunning());
  server.injectFault({.path = "/v1/slow", .delayMs = 3000});
  CurlHttpClient client;
  auto promise = std::make_shared<std::promise<HttpResult>>();
  auto future = promise->get_future();
  // The returned task is what exchange discards, so this test calls send itself. Cancelling does
  // not drop the callback: it still runs, with Kind::Cancelled.
  auto task = client.send(request("GET", server.url("/v1/slow")), completionQueue,
                          [promise](HttpResult result) { promise->set_value(std::move(result)); });
  task.cancel();
  ASSERT_EQ(future.wait_for(kCompletionLimit), std::future_status::ready);
  const auto result = future.get();
  ASSERT_TRUE(std::holds_alternative<TransportError>(result));
  EXPECT_EQ(std::get<TransportError>(result).kind, Kind::Cancelled);
}

TEST_F(CurlHttpClientTest, DestroyingTheClientCancelsWhatIsInFlight) {
  DevServerFixture server;
  ASSERT_TRUE(server.isRunning());
  server.injectFault({.path = "/v1/slow", .delayMs = 3000});
  auto promise = std::make_shared<std::promise<HttpResult>>();
  auto future = promise->get_future();
  {
    // The inner scope destroys the client while the server is still holding back its answer. The
    // callback must run all the same, or the wait below would time out.
    CurlHttpClient client;
    client.send(request("GET", server.url("/v1/slow")), completionQueue,
                [promise](HttpResult result) { promise->set_value(std::move(result)); });
  }
  ASSERT_EQ(future.wait_for(kCompletionLimit), std::future_status::ready);
  const auto result = future.get();
  ASSERT_TRUE(std::holds_alternative<TransportError>(result));
  EXPECT_EQ(std::get<TransportError>(result).kind, Kind::Cancelled);
}

TEST_F(CurlHttpClientTest, ManyConcurrentRequestsAllComplete) {
  DevServerFixture server;
  ASSERT_TRUE(server.isRunning());
  CurlHttpClient client;
  constexpr int kRequests = 20;
  std::atomic<int> completed{0};
  auto done = std::make_shared<std::promise<void>>();
  for (int i = 0; i < kRequests; ++i) {
    client.send(request("GET", server.url("/v1/n" + std::to_string(i))), completionQueue,
                [&completed, done](HttpResult result) {
                  EXPECT_TRUE(std::holds_alternative<HttpResponse>(result));
                  // The increment yields the new count, so just one callback sees 20 and sets the
                  // promise, which would throw if set twice.
                  if (++completed == kRequests) done->set_value();
                });
  }
  ASSERT_EQ(done->get_future().wait_for(kCompletionLimit), std::future_status::ready);
  EXPECT_EQ(server.recordedRequests().size(), static_cast<std::size_t>(kRequests));
}

// A self-signed certificate for 127.0.0.1, made with the openssl command.
std::optional<std::pair<std::string, std::string>> makeCertificate(const std::filesystem::path& directory) {
  const auto certificate = (directory / "cert.pem").string();
  const auto key = (directory / "key.pem").string();
  // -nodes leaves the key without a passphrase, so the server can load it unattended. The address
  // is also given as an IP entry in subjectAltName, the field compared with an address in a URL.
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1"
      " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
      key + "' -out '" + certificate + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  return std::pair(certificate, key);
}

TEST_F(CurlHttpClientTest, TlsVerifiesThePeerAgainstTheTrustedCertificates) {
  fake::TemporaryDirectory directory;
  const auto files = makeCertificate(directory.path());
  ASSERT_TRUE(files) << "the openssl command failed";
  DevServerFixture server({"--tls-cert", files->first, "--tls-key", files->second});
  ASSERT_TRUE(server.isRunning());
  ASSERT_TRUE(server.baseUrl().starts_with("https://"));

  CurlHttpClient untrusting;
  EXPECT_EQ(errorOf(exchange(untrusting, request("GET", server.url("/v1/session")))).kind, Kind::Tls);

  CurlHttpClient trusting({.caFile = files->first});
  // A status of any kind would prove that the handshake passed; 401 is the answer to this request,
  // which carries no Authorization header.
  EXPECT_EQ(responseOf(exchange(trusting, request("GET", server.url("/v1/session")))).status, 401);
}

// One connection on loopback, served by a thread: reads the request (the body
// in small slices, like a slow link), then answers 200 with a body sent a
// few bytes at a time; or, when stalling, sends the head and nothing more
// until the client gives up.
class TricklingServer {
 public:
  // The slices are upper bounds for one recv or send, pause separates them, and bodyBytes is also
  // the announced Content-Length. bodySlice must not be 0, or the send loop would never advance.
  struct Pace {
    std::size_t readSlice = 1 << 20;
    std::size_t bodySlice = 1 << 20;
    std::chrono::milliseconds pause{0};
    std::size_t bodyBytes = 0;
    bool stall = false;
  };

  explicit TricklingServer(Pace pace) : pace_(pace) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set on the listener before listen, because the accepted connection inherits its buffer size
    // from there.
    const int small = 4096;  // keeps the client's bytes in flight few
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 1);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The shutdown wakes an accept that is still waiting, so join returns even if no client ever
  // connected. The listener is closed after the join, when the thread can no longer use it. A
  // connection already accepted is not cut short: join waits until serve has finished with it.
  ~TricklingServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  TricklingServer(const TricklingServer&) = delete;
  TricklingServer& operator=(const TricklingServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/upload"; }

 private:
  void serve() {
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    readRequest(fd);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(pace_.bodyBytes) + "\r\n\r\n";
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    char ignored = 0;
    if (pace_.stall) ::recv(fd, &ignored, 1, 0);  // until the client closes
    // MSG_NOSIGNAL turns a vanished client into a failed send, which ends the loop, where SIGPIPE
    // would kill the test process. The last slice is cut to what remains: with bodyBytes 2 and the
    // default slice, one send of 2 bytes completes the body.
    for (std::size_t sent = 0; !pace_.stall && sent < pace_.bodyBytes; sent += pace_.bodySlice) {
      std::this_thread::sleep_for(pace_.pause);
      const std::string slice(std::min(pace_.bodySlice, pace_.bodyBytes - sent), 'x');
      if (::send(fd, slice.data(), slice.size(), MSG_NOSIGNAL) < 0) break;
    }
    ::close(fd);
  }

  // The head, then Content-Length bytes of body, read a slice per pause.
  void readRequest(int fd) {
    std::string received;
    // npos stands for a length not known yet; as the largest size_t it also keeps the loop running
    // until the head is complete.
    std::size_t expected = std::string::npos;
    std::vector<char> slice(pace_.readSlice);
    while (received.size() < expected) {
      const auto count = ::recv(fd, slice.data(), slice.size(), 0);
      if (count <= 0) return;
      received.append(slice.data(), static_cast<std::size_t>(count));
      const auto end = received.find("\r\n\r\n");
      // Done once, when the blank line first appears. The 16 skips "Content-Length: "; without
      // that field the body counts as empty. If the head's blank line is found at offset 100 and
      // the length is 1228800, expected becomes 100 + 4 + 1228800 = 1228904, which also covers
      // body bytes that came in along with the head.
      if (expected == std::string::npos && end != std::string::npos) {
        const auto field = received.find("Content-Length: ");
        const auto length = field == std::string::npos ? 0 : std::stoul(received.substr(field + 16));
        expected = end + 4 + length;
      }
      if (expected != std::string::npos) std::this_thread::sleep_for(pace_.pause);
    }
  }

  Pace pace_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// The download sends 960 bytes as 120 slices of 8, 25 ms apart, which is 3 s; the upload of
// 1228800 bytes needs at least 300 reads of 4096, 10 ms apart, again 3 s. Both must succeed under
// a 1 s timeout, while the stalled answer must end in Kind::Timeout.
TEST_F(CurlHttpClientTest, TheTimeoutIsAnIdleLimitNotATotalOne) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    TricklingServer::Pace pace;
    std::size_t uploadBytes;
    std::optional<Kind> expected;  // none: a response
  };
  // Each flowing exchange takes well over the 1 s limit in all (about 3 s),
  // but never goes that long without moving a byte.
  const Case cases[] = {
      {"a slow download", {.bodySlice = 8, .pause = milliseconds(25), .bodyBytes = 8 * 120}, 0, std::nullopt},
      {"a slow upload", {.readSlice = 4096, .pause = milliseconds(10), .bodyBytes = 2}, 1200 * 1024, std::nullopt},
      {"an answer that stops", {.bodyBytes = 10, .stall = true}, 0, Kind::Timeout},
  };
  CurlHttpClient client;
  for (const auto& c : cases) {
    // A new server for each case, as one instance accepts a single connection.
    TricklingServer server(c.pace);
    auto sent = request(c.uploadBytes > 0 ? "POST" : "GET", server.url(), std::string(c.uploadBytes, 'u'));
    sent.timeout = Seconds(1);
    const auto outcome = exchange(client, sent);
    if (c.expected) {
      EXPECT_EQ(errorOf(outcome).kind, *c.expected) << c.name;
    } else {
      EXPECT_EQ(responseOf(outcome).body, std::string(c.pace.bodyBytes, 'x')) << c.name;
    }
  }
}

TEST_F(CurlHttpClientTest, AnIdleClientWaitsUntilWokenWithoutADeadline) {
  DevServerFixture server;
  ASSERT_TRUE(server.isRunning());
  std::mutex mutex;
  std::vector<std::optional<int>> idleWaits;
  CurlHttpClientOptions options;
  options.waitObserver = [&](std::size_t active, std::optional<int> timeoutMs) {
    std::lock_guard lock(mutex);
    if (active == 0) idleWaits.push_back(timeoutMs);
  };
  // Declared after mutex and idleWaits, which the observer uses by reference, so the client is
  // destroyed before them.
  CurlHttpClient client(options);
  responseOf(exchange(client, request("GET", server.url("/v1/echo"))));
  responseOf(exchange(client, request("GET", server.url("/v1/echo"))));
  // Declared after the client, so it is released before the client's destructor runs; an observer
  // call during shutdown could otherwise wait for the lock forever.
  std::lock_guard lock(mutex);
  ASSERT_FALSE(idleWaits.empty());
  // nullopt is a wait with no time limit; a number would mean that the client wakes up on its own
  // with nothing to do.
  for (const auto& timeout : idleWaits) EXPECT_EQ(timeout, std::nullopt) << "an idle wait ends by itself";
}

}  // namespace
}  // namespace klaxo::platform::linux_adapter
