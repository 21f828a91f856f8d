#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "platform/HttpClient.h"

namespace klaxo::platform::linux_adapter {

struct CurlHttpClientOptions {
  // Certificates to trust instead of the system's store (tests with a
  // self-signed server). Peer and host name verification stay on regardless.
  std::optional<std::filesystem::path> caFile = std::nullopt;
  // A response (headers and decoded body) larger than this fails as TooLarge
  // instead of exhausting memory.
  std::size_t maxResponseBytes = std::size_t{64} * 1024 * 1024;
  // Tests only: told on the network thread before each wait how many
  // transfers run and how long the wait may last at most, in milliseconds
  // (none: until a request, a cancellation or stop wakes the thread).
  std::function<void(std::size_t activeTransfers, std::optional<int> timeoutMs)> waitObserver = nullptr;
};

// HttpClient over libcurl: one network thread drives a curl multi handle and
// only ever posts completions; it never runs core code.
//
// Behaviour worth knowing:
// - TLS peer and host verification are always on.
// - Redirects are not followed; proxies come from the usual environment
//   variables (http_proxy, https_proxy, no_proxy).
// - Responses are requested with every content coding curl can decode and
//   arrive decoded.
// - curl's own "Content-Type: application/x-www-form-urlencoded" default and
//   its "Expect: 100-continue" are suppressed: the request's headers say it all.
// - Destroying the client stops the network thread; every request not yet
//   completed completes with Cancelled (posted to its queue as usual, so the
//   queues must outlive the client).
// Thread safety: send may be called from any thread.
class CurlHttpClient : public HttpClient {
 public:
  explicit CurlHttpClient(CurlHttpClientOptions options = {});
  ~CurlHttpClient() override;
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  HttpTask send(HttpRequest request, Queue& completionQueue, HttpCompletion completion) override;

 private:
  class Impl;
  // Shared with the cancel hooks of tasks, which may outlive the client.
  std::shared_ptr<Impl> impl_;
};

}  // namespace klaxo::platform::linux_adapter
