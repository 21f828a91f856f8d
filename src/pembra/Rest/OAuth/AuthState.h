#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/Error.h"
#include "pembra/Rest/OAuth/TokenResponse.h"

namespace klaxo {
namespace platform {
class Env;
}  // namespace platform

struct ServiceConfiguration {
  std::string authorizationEndpoint;
  std::string tokenEndpoint;
};

class AuthState;

// Told when an auth state changed (a refresh succeeded or was refused).
class AuthStateChangeDelegate {
 public:
  virtual ~AuthStateChangeDelegate() = default;
  virtual void didChangeState(AuthState& state) = 0;
};

// The OAuth state of one sign-in: the client's identity, the last
// authorization and token responses, the current refresh token and the
// needs-refresh flag. It hands out fresh access tokens, refreshing them at
// the token endpoint with the refresh-token grant first when they run out;
// callers that ask while a refresh is in flight wait for that one.
// Thread safety: every method may be called from any thread; actions and the
// delegate run on the main queue.
class AuthState : public std::enable_shared_from_this<AuthState> {
 public:
  // An access token counts as expired this long before it runs out.
  static constexpr double kExpiryToleranceSeconds = 60;

  using FreshTokenAction = std::function<void(std::optional<std::string> accessToken, std::optional<Error> error)>;

  // env serves the clock and the refresh request; it outlives the state.
  AuthState(platform::Env& env, ServiceConfiguration configuration, std::string clientId, std::string redirectUri,
            std::optional<std::string> scope, nlohmann::json authorizationResponseParameters,
            TokenResponse lastTokenResponse);

  TokenResponse lastTokenResponse() const;
  std::optional<std::string> refreshToken() const;
  const ServiceConfiguration& configuration() const { return configuration_; }
  bool needsTokenRefresh() const;
  void setNeedsTokenRefresh(bool needed);
  // An access token is at hand and the token endpoint has not refused us.
  bool isAuthorized() const;

  void setStateChangeDelegate(std::weak_ptr<AuthStateChangeDelegate> delegate);
  bool hasStateChangeDelegate() const;

  // Runs action with a fresh access token, refreshing first when the token
  // is expired (within the tolerance) or a refresh was asked for.
  void performActionWithFreshTokens(FreshTokenAction action);

  nlohmann::json toArchive() const;
  static std::shared_ptr<AuthState> fromArchive(platform::Env& env, const nlohmann::json& archive);

 private:
  bool tokenIsFresh() const;
  void startRefresh();
  void finishRefresh(const TokenResponse* refreshed, const std::optional<Error>& error);
  void notifyDelegate();

  platform::Env& env_;
  const ServiceConfiguration configuration_;
  const std::string clientId_;
  const std::string redirectUri_;
  const std::optional<std::string> scope_;
  const nlohmann::json authorizationResponseParameters_;

  mutable std::mutex mutex_;
  TokenResponse lastTokenResponse_;
  std::optional<std::string> refreshToken_;
  bool needsRefresh_ = false;
  std::optional<Error> authorizationError_;
  std::weak_ptr<AuthStateChangeDelegate> delegate_;
  bool refreshing_ = false;
  std::vector<FreshTokenAction> waiting_;
};

// application/x-www-form-urlencoded encoding of name/value pairs.
std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace klaxo
