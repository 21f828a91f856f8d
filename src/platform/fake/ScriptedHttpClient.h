#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/HttpClient.h"

namespace klaxo::platform::fake {

// A response with the given status and body (and headers).
HttpResponse makeHttpResponse(int status, std::string body = {}, HttpHeaders headers = {});
// A response whose body is the JSON text, with "Content-Type: application/json".
HttpResponse makeJsonResponse(int status, const std::string& json);

// An HttpClient for unit tests. Every request is recorded. Each one is
// answered by the first of:
//   1. the oldest queued answer (enqueue), taken in order;
//   2. the handler (setHandler), when it returns a result;
//   3. otherwise the request is held until the test releases it
//      (releaseHeld), which lets a test look at the world while a request
//      is in flight.
// Completions are posted to the caller's queue, so with the fake Env they run
// at runUntilIdle. A cancelled request completes with Cancelled, held ones
// at once.
// Thread safety: every method may be called from any thread.
class ScriptedHttpClient : public HttpClient {
 public:
  // Answers a request, or returns none to hold it.
  using Handler = std::function<std::optional<HttpResult>(const HttpRequest&)>;

  ScriptedHttpClient();

  HttpTask send(HttpRequest request, Queue& completionQueue, HttpCompletion completion) override;

  void enqueue(HttpResult result);
  void setHandler(Handler handler);

  // Every request sent so far, in order.
  std::vector<HttpRequest> requests() const;
  std::size_t requestCount() const;
  void clearRequests();

  // From now on a held request whose timeout is positive completes with a
  // Timeout error once that much virtual time has passed on timerQueue (which
  // must outlive the client's requests). Without it held requests wait for
  // releaseHeld forever.
  void expireHeldRequestsOn(Queue& timerQueue);

  std::size_t heldCount() const;
  // Completes the oldest held request with result; false when none is held.
  bool releaseHeld(HttpResult result);

 private:
  struct Held {
    std::shared_ptr<HttpTaskState> state;
    Queue* queue;
    HttpCompletion completion;
  };
  // Shared with the cancel hooks of tasks, which may outlive the client.
  struct Script {
    mutable std::mutex mutex;
    std::vector<HttpRequest> requests;
    std::deque<HttpResult> answers;
    Handler handler;
    std::deque<Held> held;

    Queue* timerQueue = nullptr;

    // Completes the held request of state with result; nothing when it is no
    // longer held.
    void completeHeld(const std::shared_ptr<HttpTaskState>& state, HttpResult result);
  };
  std::optional<HttpResult> answerFor(const HttpRequest& request);

  std::shared_ptr<Script> script_;
};

}  // namespace klaxo::platform::fake
