#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/Error.h"
#include "pembra/Rest/OAuth/Authorization.h"
#include "platform/HttpClient.h"

namespace klaxo {

// Sends one request signed by an authorization (refreshing its tokens first
// when needed). The completion runs on the main queue with the response body
// and, for a failure, an error: a network error, a token error from the
// refresh, or an HTTP-status error whose user info holds the body under "data"
// (the body is passed as data too).
// The error value of a request that produced no response.
Error networkError(const platform::TransportError& failure, const std::string& context = "");

class AuthorizedFetcher {
 public:
  using Completion = std::function<void(std::optional<std::string> data, std::optional<Error> error)>;
  // The same with the response itself (status and headers), none when the
  // request produced no response.
  using ResponseCompletion = std::function<void(
      std::optional<std::string> data, std::optional<platform::HttpResponse> response, std::optional<Error> error)>;

  // env serves the HTTP client and the main queue; it outlives the fetch.
  AuthorizedFetcher(platform::Env& env, platform::HttpRequest request, std::shared_ptr<Authorization> authorizer);

  const platform::HttpRequest& request() const { return request_; }
  void beginFetch(Completion completion) const;
  void beginFetchWithResponse(ResponseCompletion completion) const;

 private:
  platform::Env* env_;
  platform::HttpRequest request_;
  std::shared_ptr<Authorization> authorizer_;
};

}  // namespace klaxo
