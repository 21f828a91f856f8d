#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace klaxo::devserver {

// How the token endpoint behaves; changed at run time by the admin interface.
struct TokenConfig {
  std::int64_t tokenLifetimeSeconds = 3600;
  // Every refresh answers invalid_grant.
  bool refuseRefresh = false;
  // A refresh replaces the refresh token (the old one stops working);
  // otherwise the same refresh token is handed back.
  bool rotateRefreshTokens = false;
  // The only client the token endpoint serves.
  std::string clientId = "fse_krizyl_u7";
};

struct TokenPair {
  std::string accessToken;
  std::string refreshToken;
  std::int64_t expiresIn = 0;
  // Milliseconds since 1970.
  std::int64_t expiresAt = 0;
};

// Users, their tokens and the token configuration.
// Thread safety: every method may be called from any thread.
class AuthStore {
 public:
  explicit AuthStore(TokenConfig config);

  // Adds or replaces the user with the document's "userId"; false when the
  // document has no text "userId". The document's "tokens" entry, if any,
  // lists tokens to accept from the start:
  // [{"accessToken": "...", "refreshToken": "...", "expiresIn": 3600}].
  bool putUser(nlohmann::json user);
  std::vector<nlohmann::json> users() const;
  // The session document: the user's document without "tokens".
  std::optional<nlohmann::json> session(const std::string& userId) const;

  // A fresh pair for the user; expiresIn defaults to the token lifetime and
  // may be zero or negative (an already expired access token). None for an
  // unknown user.
  std::optional<TokenPair> issueTokens(const std::string& userId, std::optional<std::int64_t> expiresIn = {});
  // The user of an access token that exists and has not expired.
  std::optional<std::string> userForAccessToken(const std::string& accessToken) const;
  // The refresh-token grant; none when refused or the token is unknown.
  std::optional<TokenPair> refresh(const std::string& refreshToken);

  TokenConfig config() const;
  void setConfig(TokenConfig config);

 private:
  using TimePoint = std::chrono::system_clock::time_point;
  TokenPair issueLocked(const std::string& userId, std::int64_t expiresIn, std::optional<std::string> refreshToken);
  void seedTokensLocked(const std::string& userId, const nlohmann::json& tokens);

  mutable std::mutex mutex_;
  TokenConfig config_;
  std::map<std::string, nlohmann::json> users_;
  std::map<std::string, std::pair<std::string, TimePoint>> accessTokens_;  // token → user, expiry
  std::map<std::string, std::string> refreshTokens_;                       // token → user
};

}  // namespace klaxo::devserver
