/*
 * Keeps one sign-in's tokens and lets concurrent callers share a single refresh.
 * performActionWithFreshTokens answers at once or queues the action in waiting_; the caller that
 * finds no refresh running starts one, and finishRefresh stores the outcome, tells the delegate
 * and then answers the whole queue. mutex_ guards the tokens, flags, delegate and queue, and is
 * released before an action or the delegate runs, since either may call back into the state.
 * toArchive and fromArchive carry the state across runs, but not the queue or a running refresh.
 */
#include "pembra/Rest/OAuth/AuthState.h"

#include <cctype>

#include "base/JsonNesting.h"
#include "base/JsonReaders.h"
#include "base/Time.h"
#include "base/UrlEncoding.h"
#include "pembra/Rest/OAuth/AuthorizedFetcher.h"
#include "platform/Env.h"
#include "platform/HttpClient.h"
#include "platform/logging/Logging.h"

namespace klaxo {
namespace {

// Only "invalid_grant" says the refresh token itself is no good. The other
// OAuth errors say the server or this client is wrong for now (a bad request,
// an unknown client, an outage): signing out would not mend them, and a person
// signed out of an emergency client gets no alerts.
constexpr const char* kGrantRefused = "invalid_grant";

// Sorts a failed answer by error domain, which is what finishRefresh acts on: OAuthToken ends the
// authorization, OAuthGeneral leaves it in place. The parse is told not to throw, since an outage
// can answer with a body that is not JSON.
Error tokenEndpointError(const platform::HttpResponse& response) {
  auto body = nlohmann::json::parse(response.body, nullptr, false);
  auto error = json::text(body, "error");
  auto detail = json::text(body, "error_description").value_or("");
  // Status and error text must both fit: invalid_grant with HTTP 500 falls through to the general
  // error, and so does HTTP 400 without an error text, as an empty optional equals no string.
  if ((response.status == 400 || response.status == 401) && error == kGrantRefused) {
    return Error{.domain = ErrorDomain::OAuthToken,
                 .code = response.status,
                 .description = *error + (detail.empty() ? "" : ": " + detail),
                 .userInfo = {{"error", *error}, {"data", response.body}}};
  }
  // Whatever the body says, the grant itself was not refused, so the sign-in
  // stays.
  nlohmann::json userInfo = {{"data", response.body}};
  if (error) userInfo["error"] = *error;
  // HTTP 400 with invalid_client gives "The token endpoint answered HTTP 400 (invalid_client)
  // without refusing the grant."; without an error text the parentheses are dropped.
  return Error{.domain = ErrorDomain::OAuthGeneral,
               .code = response.status,
               .description = "The token endpoint answered HTTP " + std::to_string(response.status) +
                              (error ? " (" + *error + ")" : "") + " without refusing the grant.",
               .userInfo = std::move(userInfo)};
}

}  // namespace

// The pairs a, 1 and b, 2 become "a=1&b=2"; no pairs give an empty body. Names and values are
// encoded before joining, so an "&" or "=" inside a value cannot be taken for a separator.
std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    body += percentEncode(name, UrlPart::QueryValue) + "=" + percentEncode(value, UrlPart::QueryValue);
  }
  return body;
}

// refreshToken_ is filled from the member lastTokenResponse_, because the parameter has been moved
// from by then. This relies on the class declaring lastTokenResponse_ before refreshToken_, as
// members are initialized in declaration order.
AuthState::AuthState(platform::Env& env, ServiceConfiguration configuration, std::string clientId,
                     std::string redirectUri, std::optional<std::string> scope,
                     nlohmann::json authorizationResponseParameters, TokenResponse lastTokenResponse)
    : env_(env),
      configuration_(std::move(configuration)),
      clientId_(std::move(clientId)),
      redirectUri_(std::move(redirectUri)),
      scope_(std::move(scope)),
      authorizationResponseParameters_(std::move(authorizationResponseParameters)),
      lastTokenResponse_(std::move(lastTokenResponse)),
      refreshToken_(lastTokenResponse_.refreshToken) {}

TokenResponse AuthState::lastTokenResponse() const {
  std::lock_guard lock(mutex_);
  return lastTokenResponse_;
}

std::optional<std::string> AuthState::refreshToken() const {
  std::lock_guard lock(mutex_);
  return refreshToken_;
}

bool AuthState::needsTokenRefresh() const {
  std::lock_guard lock(mutex_);
  return needsRefresh_;
}

void AuthState::setNeedsTokenRefresh(bool needed) {
  std::lock_guard lock(mutex_);
  needsRefresh_ = needed;
}

// Expiry is not looked at: an expired access token still counts, as a refresh may renew it.
bool AuthState::isAuthorized() const {
  std::lock_guard lock(mutex_);
  return !authorizationError_ && lastTokenResponse_.accessToken.has_value();
}

void AuthState::setStateChangeDelegate(std::weak_ptr<AuthStateChangeDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

bool AuthState::hasStateChangeDelegate() const {
  std::lock_guard lock(mutex_);
  return !delegate_.expired();
}

// Reads guarded members without locking, so the caller must hold mutex_; locking here would
// deadlock performActionWithFreshTokens.
bool AuthState::tokenIsFresh() const {
  if (needsRefresh_ || !lastTokenResponse_.accessToken) return false;
  // A token without an expiry date counts as fresh until a refresh is asked for.
  if (!lastTokenResponse_.accessTokenExpirationDate) return true;
  auto now = env_.clock->now();
  auto tolerance = time::toDuration(Seconds(kExpiryToleranceSeconds));
  // The comparison is strict: with the tolerance of 60 seconds, a token that expires at 12:01:00
  // is fresh at 11:59:59 and no longer fresh at 12:00:00.
  return *lastTokenResponse_.accessTokenExpirationDate > now + tolerance;
}

void AuthState::performActionWithFreshTokens(FreshTokenAction action) {
  std::unique_lock lock(mutex_);
  if (tokenIsFresh()) {
    // The token is copied under the lock, as a refresh on another thread may replace it once the
    // lock is gone.
    auto token = lastTokenResponse_.accessToken;
    lock.unlock();
    action(token, std::nullopt);
    return;
  }
  if (!refreshToken_) {
    lock.unlock();
    action(std::nullopt, Error{.domain = ErrorDomain::OAuthGeneral,
                               .code = -7,
                               .description = "The access token expired and there is no refresh token."});
    return;
  }
  // Queued under the same lock that checks refreshing_, so finishRefresh cannot empty the queue in
  // between and leave this action behind. If three callers find the token expired, the first
  // starts the refresh, the other two only queue, and one finishRefresh answers all three.
  waiting_.push_back(std::move(action));
  if (refreshing_) return;  // the refresh in flight serves this caller too
  refreshing_ = true;
  lock.unlock();
  startRefresh();
}

// Must be called without mutex_ held, as refreshToken() takes it, and only by the caller that set
// refreshing_. Each way out of the answer handler goes through finishRefresh, which clears that
// flag; a path that skipped it would leave later callers queued for good.
void AuthState::startRefresh() {
  auto& env = env_;
  platform::HttpRequest request;
  request.method = "POST";
  request.url = configuration_.tokenEndpoint;
  request.addHeader("Content-Type", "application/x-www-form-urlencoded; charset=UTF-8");
  request.addHeader("Accept", "application/json");
  request.body = formEncode(
      {{"grant_type", "refresh_token"}, {"refresh_token", refreshToken().value_or("")}, {"client_id", clientId_}});
  Log::info("Refreshing the access token.");
  // The refresh keeps its state alive until the answer: a state replaced
  // meanwhile (new tokens, sign-out) still owes every waiting caller exactly
  // one answer, or their gates and request slots would stay taken.
  auto clock = env.clock;
  env.httpClient->send(
      std::move(request), env.scheduler->mainQueue(), [self = shared_from_this(), clock](platform::HttpResult result) {
        if (auto* failure = std::get_if<platform::TransportError>(&result)) {
          return self->finishRefresh(nullptr, networkError(*failure, "Token refresh failed: "));
        }
        const auto& response = std::get<platform::HttpResponse>(result);
        if (!response.isSuccess()) return self->finishRefresh(nullptr, tokenEndpointError(response));
        auto parameters = parseBoundedJson(response.body);
        // The time passed on is that of the answer's arrival, not of the request.
        auto refreshed = TokenResponse::fromParameters(parameters, clock->now());
        if (!refreshed.accessToken) {
          return self->finishRefresh(nullptr, Error{.domain = ErrorDomain::OAuthGeneral,
                                                    .code = -6,
                                                    .description = "The token endpoint's answer holds no access token.",
                                                    .userInfo = {{"data", response.body}}});
        }
        self->finishRefresh(&refreshed, std::nullopt);
      });
}

// Takes either the new tokens or an error. An error outside the OAuthToken domain changes neither
// tokens nor authorizationError_: the waiting actions get the error, the delegate hears nothing,
// and the next caller in need of a token starts another refresh.
void AuthState::finishRefresh(const TokenResponse* refreshed, const std::optional<Error>& error) {
  std::vector<FreshTokenAction> waiting;
  std::optional<std::string> token;
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    refreshing_ = false;
    // Emptying the queue and clearing refreshing_ under one lock means that an action asking for a
    // token again from its callback starts a new refresh instead of joining this finished one.
    waiting.swap(waiting_);
    if (refreshed) {
      lastTokenResponse_ = *refreshed;
      // An answer may leave out the refresh token, in which case the earlier one stays in use.
      if (refreshed->refreshToken) refreshToken_ = refreshed->refreshToken;
      needsRefresh_ = false;
      authorizationError_.reset();
      token = refreshed->accessToken;
      changed = true;
    } else if (error && error->domain == ErrorDomain::OAuthToken) {
      // A refused grant ends this authorization.
      authorizationError_ = error;
      changed = true;
    }
  }
  // The delegate goes first, so it has seen the new state before a waiting action uses the token.
  if (changed) notifyDelegate();
  for (auto& action : waiting) action(token, error);
}

void AuthState::notifyDelegate() {
  std::shared_ptr<AuthStateChangeDelegate> delegate;
  {
    std::lock_guard lock(mutex_);
    // The shared_ptr keeps the delegate alive through the call, which is made after the lock is
    // released so that it can call methods such as toArchive.
    delegate = delegate_.lock();
  }
  if (delegate) delegate->didChangeState(*this);
}

// The refresh token is stored apart from the last token response, because that response may carry
// none while an earlier one is still in use.
nlohmann::json AuthState::toArchive() const {
  std::lock_guard lock(mutex_);
  nlohmann::json archive = {
      {"configuration",
       {{"authorizationEndpoint", configuration_.authorizationEndpoint},
        {"tokenEndpoint", configuration_.tokenEndpoint}}},
      {"clientId", clientId_},
      {"redirectUri", redirectUri_},
      {"authorizationResponse", authorizationResponseParameters_},
      {"lastTokenResponse", lastTokenResponse_.toArchive()},
      {"needsRefresh", needsRefresh_},
  };
  if (scope_) archive["scope"] = *scope_;
  if (refreshToken_) archive["refreshToken"] = *refreshToken_;
  if (authorizationError_) archive["authorizationError"] = authorizationError_->description;
  return archive;
}

std::shared_ptr<AuthState> AuthState::fromArchive(platform::Env& env, const nlohmann::json& archive) {
  // Calling value() on JSON that is not an object throws, so this check has to come first.
  if (!archive.is_object()) return nullptr;
  auto configuration = archive.value("configuration", nlohmann::json());
  auto lastToken = TokenResponse::fromArchive(archive.value("lastTokenResponse", nlohmann::json()));
  auto clientId = json::text(archive, "clientId");
  if (!configuration.is_object() || !lastToken || !clientId) {
    return nullptr;
  }
  auto tokenEndpoint = json::text(configuration, "tokenEndpoint");
  // The token endpoint is required, as refreshes go there; a missing authorization endpoint merely
  // falls back to it.
  if (!tokenEndpoint) return nullptr;
  auto state = std::make_shared<AuthState>(
      env,
      ServiceConfiguration{json::text(configuration, "authorizationEndpoint").value_or(*tokenEndpoint), *tokenEndpoint},
      *clientId, json::text(archive, "redirectUri").value_or(""), json::text(archive, "scope"),
      archive.value("authorizationResponse", nlohmann::json::object()), *lastToken);
  // Replaces what the constructor took from the last token response, so the archive's own
  // refreshToken entry decides, even when it is absent.
  state->refreshToken_ = json::text(archive, "refreshToken");
  state->needsRefresh_ = json::boolean(archive, "needsRefresh").value_or(false);
  if (auto refused = json::text(archive, "authorizationError")) {
    // Only the description was archived. The domain and code 400 are filled in again as for a
    // refused grant, and isAuthorized stays false until a refresh succeeds.
    state->authorizationError_ = Error{.domain = ErrorDomain::OAuthToken, .code = 400, .description = *refused};
  }
  return state;
}

}  // namespace klaxo
