/*
 * Sends one HTTP request, signed first if there is an authorizer, and reports the outcome as body,
 * response and error. beginFetch is beginFetchWithResponse with the response dropped. With an
 * authorizer the request passes through authorizeRequest, which may wait for a token refresh, and
 * then goes to the same send helper as an unsigned one. Transport failures and HTTP statuses that
 * are not a success become errors of different domains, so callers can tell them apart.
 */
#include "pembra/Rest/OAuth/AuthorizedFetcher.h"

#include "platform/Env.h"

namespace klaxo {
namespace {

long long networkErrorCode(platform::TransportError::Kind kind) {
  using Kind = platform::TransportError::Kind;
  switch (kind) {
    case Kind::Timeout: return -1001;
    case Kind::CannotConnect: return -1004;
    case Kind::Tls: return -1200;
    case Kind::TooLarge: return -1103;
    case Kind::Cancelled: return -999;
    case Kind::Other: return -1005;
  }
  // Reached only for a kind outside the enumerators.
  return -1;
}

}  // namespace

// The context goes in front of the failure's description; AuthState passes "Token refresh failed:
// " this way.
Error networkError(const platform::TransportError& failure, const std::string& context) {
  return Error{.domain = ErrorDomain::Network,
               .code = networkErrorCode(failure.kind),
               .description = context + platform::describe(failure)};
}

namespace {

// A transport failure gives the completion only an error, a success gives body and response, and a
// failed status such as 404 gives all three, so the caller can still read the server's answer.
void send(platform::Env& env, platform::HttpRequest request, AuthorizedFetcher::ResponseCompletion completion) {
  env.httpClient->send(std::move(request), env.scheduler->mainQueue(),
                       [completion = std::move(completion)](platform::HttpResult result) {
                         if (auto* failure = std::get_if<platform::TransportError>(&result)) {
                           completion(std::nullopt, std::nullopt, networkError(*failure));
                           return;
                         }
                         auto& response = std::get<platform::HttpResponse>(result);
                         // A copy, because the body is handed over on its own and also inside the
                         // response, which is moved away below.
                         auto body = response.body;
                         if (response.isSuccess()) {
                           completion(std::move(body), std::move(response), std::nullopt);
                           return;
                         }
                         // Built before the completion call, as it still reads the status and body
                         // of the response.
                         Error error{.domain = ErrorDomain::HttpStatus,
                                     .code = response.status,
                                     .description = "The server answered HTTP " + std::to_string(response.status) + ".",
                                     .userInfo = {{"data", response.body}}};
                         completion(std::move(body), std::move(response), std::move(error));
                       });
}

}  // namespace

AuthorizedFetcher::AuthorizedFetcher(platform::Env& env, platform::HttpRequest request,
                                     std::shared_ptr<Authorization> authorizer)
    : env_(&env), request_(std::move(request)), authorizer_(std::move(authorizer)) {}

void AuthorizedFetcher::beginFetch(Completion completion) const {
  beginFetchWithResponse([completion = std::move(completion)](
                             std::optional<std::string> data, const std::optional<platform::HttpResponse>&,
                             std::optional<Error> error) { completion(std::move(data), std::move(error)); });
}

// The stored request is copied for each fetch and never changed, so one fetcher can begin several
// fetches, each signed with the token current at that time.
void AuthorizedFetcher::beginFetchWithResponse(ResponseCompletion completion) const {
  if (!authorizer_) {
    send(*env_, request_, std::move(completion));
    return;
  }
  // The callback captures the env pointer and not this, so the fetcher may be destroyed while a
  // refresh runs; env has to outlive the fetch.
  authorizer_->authorizeRequest(request_, [env = env_, completion = std::move(completion)](
                                              platform::HttpRequest signedRequest, std::optional<Error> error) mutable {
    if (error) {
      // authorizeRequest can report an error on the caller's own thread, before
      // beginFetchWithResponse has returned. Posting it brings the completion to the main queue,
      // where send delivers its results too.
      env->scheduler->mainQueue().post([completion = std::move(completion), error = std::move(*error)] {
        completion(std::nullopt, std::nullopt, error);
      });
      return;
    }
    send(*env, std::move(signedRequest), std::move(completion));
  });
}

}  // namespace klaxo
