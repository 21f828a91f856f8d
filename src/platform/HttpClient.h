#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/Clock.h"
#include "platform/Scheduler.h"

namespace klaxo::platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// One request as it goes on the wire. Header names may repeat; they are sent
// in the order given. The client adds no Content-Type of its own: a body goes
// out with exactly the headers listed here (plus transport headers such as
// Host, Content-Length and Accept-Encoding).
struct HttpRequest {
  // Every member has a default, so that designated initialisers may name
  // only what differs ({.url = url} is a GET with the 60 s limit).
  std::string method = "GET";
  std::string url{};
  HttpHeaders headers{};
  std::string body{};
  // Idle limit: the exchange fails as Timeout once no byte has moved, up or
  // down, for this long (connecting and waiting for the answer count as
  // idle). A long transfer runs as long as bytes flow. Zero or less: none.
  Seconds timeout{60};

  // Appends a header (an existing one of the same name stays).
  void addHeader(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }
  // Replaces every header of that name, whatever its case, with this one,
  // appended last.
  void setHeader(std::string name, std::string value);
  // The first value of the header, names compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

// Any answer of the server, whatever its status: a 503 with an HTML page is a
// response, not a transport error. Redirects are not followed, so a 3xx
// arrives here too.
struct HttpResponse {
  int status = 0;
  // In the order received; names as the server spelled them.
  HttpHeaders headers;
  std::string body;

  // The first value of the header, names compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
  bool isSuccess() const { return status >= 200 && status < 300; }
};

// The exchange did not produce a response.
struct TransportError {
  enum class Kind {
    Timeout,        // the request's time limit ran out
    CannotConnect,  // host not resolved, connection refused or unreachable
    Tls,            // handshake failed or the certificate did not verify
    TooLarge,       // the response exceeded the client's size cap
    Cancelled,      // HttpTask::cancel() or client shutdown
    Other,          // connection cut short, malformed request or answer, ...
  };
  Kind kind = Kind::Other;
  std::string message;
};

// "Timeout", "CannotConnect", ...: for log lines and test output.
const char* transportErrorKindName(TransportError::Kind kind);
// "<kind>: <message>".
std::string describe(const TransportError& error);

using HttpResult = std::variant<HttpResponse, TransportError>;
using HttpCompletion = std::function<void(HttpResult)>;

// What a task handle shares with the client serving it.
// Thread safety: every method may be called from any thread.
class HttpTaskState {
 public:
  bool isCancelled() const { return cancelled_.load(); }
  // Marks the task cancelled and runs the client's hook, once.
  void cancel();
  // The client's way to hear about cancel() early (to abort a transfer in
  // flight). Runs at once when the task is already cancelled.
  void setCancelHook(std::function<void()> hook);

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::function<void()> hook_;
};

// Handle of a request in flight. Dropping it does NOT cancel the request.
// After cancel(), the completion runs with a Cancelled error unless it has
// already started: the completion runs exactly once either way.
class HttpTask {
 public:
  HttpTask() = default;
  explicit HttpTask(std::shared_ptr<HttpTaskState> state) : state_(std::move(state)) {}
  void cancel() {
    if (state_) state_->cancel();
  }
  bool isValid() const { return state_ != nullptr; }

 private:
  std::shared_ptr<HttpTaskState> state_;
};

// Posts the completion with result to queue. When the task has been cancelled
// by the time the posted work runs, the completion gets Cancelled instead, so
// a late cancel() still wins over a response already on its way.
void deliverHttpResult(Queue& queue, const std::shared_ptr<HttpTaskState>& state, HttpCompletion completion,
                       HttpResult result);

// Stands in for the URL session. Implementations never run a completion on
// the caller's stack or on a thread of their own: it is always posted to the
// queue the caller names, which must outlive the request (the scheduler's
// queues do).
// Thread safety: send may be called from any thread.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual HttpTask send(HttpRequest request, Queue& completionQueue, HttpCompletion completion) = 0;
  // Forgets cached responses. No client here keeps a response cache, so the
  // default does nothing; it exists for the local sign-out's purge.
  virtual void removeAllCachedResponses() {}
};

}  // namespace klaxo::platform
