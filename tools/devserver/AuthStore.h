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
  // With rotation: how long a retired refresh token still works, as real
  // providers allow (a client killed after the server rotated but before it
  // stored the new token comes back with the old one). 0: never.
  std::int64_t refreshReuseSeconds = 0;
  // The only client the token endpoint serves.
  std::string clientId = "fse_krizyl_u7";
  // How long an authorization code may wait for its exchange.
  std::int64_t codeLifetimeSeconds = 60;
};

struct TokenPair {
  std::string accessToken;
  std::string refreshToken;
  std::int64_t expiresIn = 0;
  // Milliseconds since 1970.
  std::int64_t expiresAt = 0;
};

// What the sign-in page bound an authorization code to.
struct CodeRequest {
  std::string userId{};
  std::string clientId{};
  std::string redirectUri{};
  std::string codeChallenge{};  // S256
  std::string scope{};
};

// The exchange of a code: the tokens and the granted scope, or the OAuth
// error code of the refusal.
struct CodeRedemption {
  std::optional<TokenPair> tokens{};
  std::string scope{};
  std::string userId{};
  std::string error{};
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

  bool hasUser(const std::string& userId) const;

  // A fresh single-use authorization code for the request.
  std::string issueCode(CodeRequest request);
  // The authorization-code grant: the code must be known, unused and
  // unexpired, and issued to this client and redirect URI for this
  // challenge (the S256 of the client's verifier). A second use is refused
  // and withdraws the tokens the first one issued.
  CodeRedemption redeemCode(const std::string& code, const std::string& clientId, const std::string& redirectUri,
                            const std::string& verifierChallenge);

  TokenConfig config() const;
  void setConfig(TokenConfig config);

 private:
  using TimePoint = std::chrono::system_clock::time_point;
  TokenPair issueLocked(const std::string& userId, std::int64_t expiresIn, std::optional<std::string> refreshToken);
  void seedTokensLocked(const std::string& userId, const nlohmann::json& tokens);

  mutable std::mutex mutex_;
  TokenConfig config_;
  std::map<std::string, nlohmann::json> users_;
  std::map<std::string, std::pair<std::string, TimePoint>> accessTokens_;          // token → user, expiry
  std::map<std::string, std::string> refreshTokens_;                               // token → user
  std::map<std::string, std::pair<std::string, TimePoint>> retiredRefreshTokens_;  // token → user, retired at
  struct IssuedCode {
    CodeRequest request{};
    TimePoint expiry{};
    bool used = false;
    std::optional<TokenPair> tokens{};  // issued by its exchange
  };
  std::map<std::string, IssuedCode> codes_;
};

}  // namespace klaxo::devserver
