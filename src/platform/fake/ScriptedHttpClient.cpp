/*
 * Answers HTTP requests from a script instead of the network. send asks answerFor for a queued or
 * handler-made result and delivers it; without one the request joins the held list. A held request
 * ends by whichever comes first: releaseHeld, its cancel hook or its timeout. Each of these
 * removes the entry under the script's mutex and delivers only what it removed, so a held request
 * completes once.
 */
#include "platform/fake/ScriptedHttpClient.h"

#include <algorithm>

namespace klaxo::platform::fake {

HttpResponse makeHttpResponse(int status, std::string body, HttpHeaders headers) {
  HttpResponse response;
  response.status = status;
  response.headers = std::move(headers);
  response.body = std::move(body);
  return response;
}

HttpResponse makeJsonResponse(int status, const std::string& json) {
  return makeHttpResponse(status, json, {{"Content-Type", "application/json"}});
}

ScriptedHttpClient::ScriptedHttpClient() : script_(std::make_shared<Script>()) {}

HttpTask ScriptedHttpClient::send(HttpRequest request, Queue& completionQueue, HttpCompletion completion) {
  auto state = std::make_shared<HttpTaskState>();
  std::optional<HttpResult> answer = answerFor(request);
  if (answer) {
    deliverHttpResult(completionQueue, state, std::move(completion), std::move(*answer));
    return HttpTask(state);
  }
  Queue* timerQueue = nullptr;
  {
    std::lock_guard lock(script_->mutex);
    // The entry must be in the list before the cancel hook and the timer are set up, because
    // completeHeld ignores a state it cannot find.
    script_->held.push_back({state, &completionQueue, std::move(completion)});
    timerQueue = script_->timerQueue;
  }
  // Both captures are weak. The hook is stored in the task state, so a strong pointer back to it
  // would be a cycle, and a script that died with its client turns the finisher into a no-op.
  auto finisher = [weak = std::weak_ptr<Script>(script_), task = std::weak_ptr<HttpTaskState>(state)](
                      TransportError::Kind kind, const char* message) {
    return [weak, task, kind, message] {
      auto script = weak.lock();
      auto held = task.lock();
      if (script && held) script->completeHeld(held, TransportError{kind, message});
    };
  };
  state->setCancelHook(finisher(TransportError::Kind::Cancelled, "cancelled"));
  if (timerQueue && request.timeout.count() > 0) {
    // The timer is not withdrawn when the request ends earlier; it then finds no held entry and
    // does nothing.
    timerQueue->postDelayed(request.timeout, finisher(TransportError::Kind::Timeout, "the request timed out"));
  }
  return HttpTask(state);
}

std::optional<HttpResult> ScriptedHttpClient::answerFor(const HttpRequest& request) {
  Handler handler;
  {
    std::lock_guard lock(script_->mutex);
    script_->requests.push_back(request);
    if (!script_->answers.empty()) {
      // A queued answer is used up here and the handler is not called for this request.
      HttpResult answer = std::move(script_->answers.front());
      script_->answers.pop_front();
      return answer;
    }
    // Copied, so that it can run after the lock is released even if setHandler replaces it
    // meanwhile.
    handler = script_->handler;
  }
  // Outside the lock: a handler may look at the recorded requests.
  if (handler) return handler(request);
  return std::nullopt;
}

void ScriptedHttpClient::Script::completeHeld(const std::shared_ptr<HttpTaskState>& state, HttpResult result) {
  std::optional<Held> found;
  {
    std::lock_guard lock(mutex);
    // Matched by the identity of the task state, so two requests with equal contents stay
    // distinct.
    auto it = std::find_if(held.begin(), held.end(), [&](const Held& entry) { return entry.state == state; });
    if (it == held.end()) return;
    found = std::move(*it);
    held.erase(it);
  }
  // Delivered after the lock is released, so code reached from here can call the client again
  // without deadlock.
  deliverHttpResult(*found->queue, found->state, std::move(found->completion), std::move(result));
}

void ScriptedHttpClient::expireHeldRequestsOn(Queue& timerQueue) {
  std::lock_guard lock(script_->mutex);
  // send reads this pointer when it holds a request, so those already held get no timer.
  script_->timerQueue = &timerQueue;
}

void ScriptedHttpClient::enqueue(HttpResult result) {
  std::lock_guard lock(script_->mutex);
  script_->answers.push_back(std::move(result));
}

void ScriptedHttpClient::setHandler(Handler handler) {
  std::lock_guard lock(script_->mutex);
  script_->handler = std::move(handler);
}

std::vector<HttpRequest> ScriptedHttpClient::requests() const {
  std::lock_guard lock(script_->mutex);
  return script_->requests;
}

std::size_t ScriptedHttpClient::requestCount() const {
  std::lock_guard lock(script_->mutex);
  return script_->requests.size();
}

void ScriptedHttpClient::clearRequests() {
  std::lock_guard lock(script_->mutex);
  script_->requests.clear();
}

std::size_t ScriptedHttpClient::heldCount() const {
  std::lock_guard lock(script_->mutex);
  return script_->held.size();
}

bool ScriptedHttpClient::releaseHeld(HttpResult result) {
  std::optional<Held> oldest;
  {
    std::lock_guard lock(script_->mutex);
    if (script_->held.empty()) return false;
    // Requests leave in the order they were held: with A, B and C held and B cancelled, two
    // releases complete A and then C.
    oldest = std::move(script_->held.front());
    script_->held.pop_front();
  }
  deliverHttpResult(*oldest->queue, oldest->state, std::move(oldest->completion), std::move(result));
  return true;
}

}  // namespace klaxo::platform::fake
