/*
 * Implements header lookup, error texts, and the cancellation and delivery of requests. A task and
 * its client share an HttpTaskState, whose flag and hook let cancel() and setCancelHook() run in
 * either order on different threads. deliverHttpResult() reads the same flag again on the
 * completion queue, just before the completion runs.
 */
#include "platform/HttpClient.h"

#include <algorithm>

#include "base/Text.h"

namespace klaxo::platform {
namespace {

std::optional<std::string> firstHeader(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (text::equalsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

}  // namespace

void HttpRequest::setHeader(std::string name, std::string value) {
  // Runs before `name` is moved from, since the predicate reads it by reference.
  std::erase_if(headers, [&name](const auto& header) { return text::equalsIgnoringCase(header.first, name); });
  addHeader(std::move(name), std::move(value));
}

std::optional<std::string> HttpRequest::header(std::string_view name) const { return firstHeader(headers, name); }

std::optional<std::string> HttpResponse::header(std::string_view name) const { return firstHeader(headers, name); }

const char* transportErrorKindName(TransportError::Kind kind) {
  switch (kind) {
    case TransportError::Kind::Timeout: return "Timeout";
    case TransportError::Kind::CannotConnect: return "CannotConnect";
    case TransportError::Kind::Tls: return "Tls";
    case TransportError::Kind::TooLarge: return "TooLarge";
    case TransportError::Kind::Cancelled: return "Cancelled";
    case TransportError::Kind::Other: return "Other";
  }
  return "Other";
}

std::string describe(const TransportError& error) {
  return std::string(transportErrorKindName(error.kind)) + ": " + error.message;
}

void HttpTaskState::cancel() {
  // Only the first call gets past the exchange. The flag is set before the lock is taken, so a
  // concurrent setCancelHook() either sees it or has already stored its hook for this call to
  // find.
  if (cancelled_.exchange(true)) return;
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    hook = std::move(hook_);
    hook_ = nullptr;
  }
  // Outside the lock: the hook may take locks of the client.
  if (hook) hook();
}

void HttpTaskState::setCancelHook(std::function<void()> hook) {
  {
    std::lock_guard lock(mutex_);
    if (!cancelled_.load()) {
      hook_ = std::move(hook);
      return;
    }
  }
  // Reached only when already cancelled, with `hook` not moved from; it runs after the lock is
  // released, as in cancel().
  if (hook) hook();
}

void deliverHttpResult(Queue& queue, const std::shared_ptr<HttpTaskState>& state, HttpCompletion completion,
                       HttpResult result) {
  queue.post([state, completion = std::move(completion), result = std::move(result)]() mutable {
    // Checked when the posted work runs, not when it is posted, so even a successful response is
    // replaced. A null state counts as not cancelled.
    if (state && state->isCancelled()) result = TransportError{TransportError::Kind::Cancelled, "cancelled"};
    completion(std::move(result));
  });
}

}  // namespace klaxo::platform
