/*
 * Runs klaxo-devserver as a child process of the test and steers it through its /_admin routes.
 * start() forks the server and reads its address from the first line it prints, which sets the
 * port that later admin calls connect to. admin() makes one raw HTTP exchange per call;
 * adminJson() adds the checks of status and JSON, and the calls for users, tokens, faults,
 * tracking events and recorded requests are built on it. A failed start or exchange is recorded as
 * a test failure instead of being thrown, so callers get empty or null results and go on. stop()
 * kills and reaps the child.
 */
#include "DevServerFixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>

#include "base/FileDescriptor.h"

namespace klaxo::integration {
namespace {

constexpr std::string_view kListeningPrefix = "klaxo-devserver listening on ";
constexpr auto kStartLimit = std::chrono::seconds(10);
// Applies to each single send or receive on the socket, not to the exchange as a whole.
constexpr int kAdminTimeoutSeconds = 10;

// The form of std::equal with four iterators also compares lengths, so a prefix does not match.
// The unsigned char parameters matter because std::tolower is undefined for negative values.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// Collects 6 bits per character and emits a byte once 8 are there. "QUI=" gives 'A' after the
// second character with 4 bits left over, then 'B' after the third; the last 2 bits are dropped.
std::string base64Decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string bytes;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    const int v = value(c);
    if (v < 0) continue;  // padding
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return bytes;
}

// Reads from fd up to the first newline; none on end of file or when the
// limit passes.
std::optional<std::string> readLine(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string line;
  for (;;) {
    // Worked out anew on each turn, so the limit covers the whole line and not each byte. Stopping
    // at zero also keeps a negative timeout, which means no limit, away from poll().
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd entry{fd, POLLIN, 0};
    // A timeout or an interrupting signal leads back to the check of the deadline.
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
    char c = 0;
    const ssize_t got = ::read(fd, &c, 1);
    if (got <= 0) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
}

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // send() may take just part of the data, hence the loop. MSG_NOSIGNAL turns a closed
    // connection into an error return; otherwise SIGPIPE could end the test process.
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Reads until the peer closes, which works because admin() asks for "Connection: close". An error
// or timeout ends it as well, with whatever has arrived by then.
std::string receiveAll(int fd) {
  std::string data;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return data;
    data.append(buffer, static_cast<std::size_t>(got));
  }
}

RecordedRequest recordedRequestFromJson(const nlohmann::json& entry) {
  RecordedRequest request;
  request.method = entry.value("method", "");
  request.path = entry.value("path", "");
  request.target = entry.value("target", "");
  request.query = entry.value("query", "");
  // Headers come as pairs in a list, which keeps their order and repeated names. at() throws if a
  // pair is too short.
  for (const auto& pair : entry.value("headers", nlohmann::json::array())) {
    request.headers.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
  }
  request.body = base64Decode(entry.value("bodyBase64", ""));
  request.remotePort = entry.value("remotePort", 0);
  return request;
}

}  // namespace

// Returns the first match; headerValues() gives all of them, in the order received.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

std::vector<std::string> RecordedRequest::headerValues(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) values.push_back(value);
  }
  return values;
}

std::filesystem::path DevServerFixture::executablePath() {
  if (const char* path = std::getenv("KLAXO_DEVSERVER")) return path;
  return std::filesystem::path(KLAXO_BINARY_DIR) / "tools" / "devserver" / "klaxo-devserver";
}

DevServerFixture::DevServerFixture(std::vector<std::string> extraArguments) { start(extraArguments); }

DevServerFixture::~DevServerFixture() { stop(); }

void DevServerFixture::start(const std::vector<std::string>& extraArguments) {
  // Port 0 lets the system pick a free port, so several servers can run side by side.
  std::vector<std::string> arguments = {executablePath().string(), "--port", "0"};
  arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
  // The pointers refer to the strings in arguments, which must not change from here on. The list
  // is built before the fork because allocating memory in the child is not async-signal-safe.
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int fds[2];
  // Both ends close on exec. The copy that dup2 makes on stdout does not inherit the flag, so it
  // is the one the server keeps.
  if (::pipe2(fds, O_CLOEXEC) != 0) return ADD_FAILURE() << "pipe2 failed";
  FileDescriptor readEnd(fds[0]);
  FileDescriptor writeEnd(fds[1]);
  const pid_t parent = ::getpid();
  child_ = ::fork();
  if (child_ < 0) return ADD_FAILURE() << "fork failed";
  if (child_ == 0) {
    // The server dies with the thread that started it, even when the test
    // crashes. Only async-signal-safe calls from here on.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, the death signal would never come; a changed
    // parent id reveals that.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(writeEnd.get(), STDOUT_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // While the parent held a write end, a server that dies at startup would cause no end of file,
  // and readLine() would wait out its full limit.
  writeEnd.reset();
  const auto line = readLine(readEnd.get(), std::chrono::steady_clock::now() + kStartLimit);
  // child_ stays set on this path, so stop() still kills and reaps the child.
  if (!line || !line->starts_with(kListeningPrefix)) {
    return ADD_FAILURE() << "klaxo-devserver did not start: " << executablePath() << " said \"" << line.value_or("")
                         << "\"";
  }
  baseUrl_ = line->substr(kListeningPrefix.size());
  // The port is what follows the last colon: an address ending in ":40123" gives 40123.
  port_ = std::atoi(baseUrl_.substr(baseUrl_.rfind(':') + 1).c_str());
}

void DevServerFixture::stop() {
  // Needed for more than a repeated stop(): kill() with -1 would signal every process it may
  // reach, and with 0 the test's own process group.
  if (child_ <= 0) return;
  // The server keeps nothing worth a graceful end.
  ::kill(child_, SIGKILL);
  int status = 0;
  ::waitpid(child_, &status, 0);
  child_ = -1;
  port_ = 0;
}

DevServerFixture::AdminResponse DevServerFixture::admin(std::string_view method, std::string_view path,
                                                        std::string_view jsonBody) {
  FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Set before connect(), because on Linux the send timeout limits connecting too.
  timeval timeout{kAdminTimeoutSeconds, 0};
  ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port_));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ADD_FAILURE() << "cannot connect to klaxo-devserver on port " << port_;
    return {};
  }
  // The path is sent as given, so it must already be escaped. Content-Length is sent even for an
  // empty body.
  std::string request = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\n" +
                        "Host: 127.0.0.1:" + std::to_string(port_) + "\r\nConnection: close\r\n" +
                        "Content-Type: application/json\r\nContent-Length: " + std::to_string(jsonBody.size()) +
                        "\r\n\r\n" + std::string(jsonBody);
  if (!sendAll(socket.get(), request)) {
    ADD_FAILURE() << "cannot send to klaxo-devserver";
    return {};
  }
  const std::string answer = receiveAll(socket.get());
  const auto headerEnd = answer.find("\r\n\r\n");
  const auto space = answer.find(' ');
  if (headerEnd == std::string::npos || space == std::string::npos) {
    ADD_FAILURE() << "klaxo-devserver answered " << method << " " << path << " with \"" << answer << "\"";
    return {};
  }
  // The status is the number after the first blank: "HTTP/1.1 204 No Content" gives 204. The body
  // is passed on as received, with no decoding of chunks.
  return {std::atoi(answer.c_str() + space + 1), answer.substr(headerEnd + 4)};
}

nlohmann::json DevServerFixture::adminJson(std::string_view method, std::string_view path, const nlohmann::json& body) {
  const auto response = admin(method, path, body.is_null() ? std::string() : body.dump());
  if (response.status != 200) {
    ADD_FAILURE() << method << " " << path << " answered " << response.status << ": " << response.body;
    return nullptr;
  }
  auto document = nlohmann::json::parse(response.body, nullptr, false);
  // The discarded value is still returned. Like the null above it is neither a list nor an object,
  // so the checks in the callers catch both.
  if (document.is_discarded()) ADD_FAILURE() << method << " " << path << " answered no JSON: " << response.body;
  return document;
}

std::vector<RecordedRequest> DevServerFixture::recordedRequests() {
  std::vector<RecordedRequest> requests;
  const auto list = adminJson("GET", "/_admin/requests");
  if (!list.is_array()) return requests;
  for (const auto& entry : list) requests.push_back(recordedRequestFromJson(entry));
  return requests;
}

void DevServerFixture::clearRecordedRequests() { adminJson("DELETE", "/_admin/requests"); }

void DevServerFixture::injectFault(const FaultSpec& fault) {
  // Path and drop are sent each time; the optional members are left out when unset, not sent as
  // null.
  nlohmann::json document = {{"path", fault.path}, {"drop", fault.drop}};
  if (fault.method) document["method"] = *fault.method;
  if (fault.status) document["status"] = *fault.status;
  if (fault.delayMs) document["delayMs"] = *fault.delayMs;
  if (fault.body) document["body"] = *fault.body;
  if (fault.contentType) document["contentType"] = *fault.contentType;
  if (fault.count) document["count"] = *fault.count;
  adminJson("POST", "/_admin/faults", document);
}

void DevServerFixture::clearFaults() { adminJson("DELETE", "/_admin/faults"); }

IssuedTokens DevServerFixture::issueTokens(const std::string& userId, std::optional<std::int64_t> expiresIn) {
  nlohmann::json document = {{"userId", userId}};
  if (expiresIn) document["expiresIn"] = *expiresIn;
  const auto answer = adminJson("POST", "/_admin/tokens", document);
  IssuedTokens tokens;
  if (!answer.is_object()) return tokens;
  tokens.accessToken = answer.value("accessToken", "");
  tokens.refreshToken = answer.value("refreshToken", "");
  // The typed zero makes value() return 64 bits; a plain 0 would narrow the number to int.
  tokens.expiresIn = answer.value("expiresIn", std::int64_t{0});
  tokens.expiresAt = answer.value("expiresAt", std::int64_t{0});
  return tokens;
}

void DevServerFixture::configure(const nlohmann::json& config) { adminJson("POST", "/_admin/config", config); }

void DevServerFixture::putUser(const nlohmann::json& user) { adminJson("POST", "/_admin/users", user); }

void DevServerFixture::createTrackingEvent(const std::string& id, const std::string& mode) {
  adminJson("POST", "/_admin/tracking-events", {{"id", id}, {"mode", mode}});
}

void DevServerFixture::endTrackingEvent(const std::string& id, int status) {
  adminJson("POST", "/_admin/tracking-events/end", {{"id", id}, {"status", status}});
}

void DevServerFixture::setTrackingEventMode(const std::string& id, const std::string& mode) {
  adminJson("POST", "/_admin/tracking-events/mode", {{"id", id}, {"mode", mode}});
}

// Filtered here, so that no id needs escaping into a query.
std::vector<nlohmann::json> DevServerFixture::trackingActivities(const std::optional<std::string>& eventId) {
  std::vector<nlohmann::json> activities;
  const auto list = adminJson("GET", "/_admin/tracking-activities");
  if (!list.is_array()) return activities;
  for (const auto& activity : list) {
    // Without an eventId all activities are returned.
    if (!eventId || activity.value("eventId", "") == *eventId) activities.push_back(activity);
  }
  return activities;
}

}  // namespace klaxo::integration
