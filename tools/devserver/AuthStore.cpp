/*
 * Keeps users, access and refresh tokens and authorization codes in memory and applies the token
 * settings to them. Sign-in stores a code with issueCode, redeemCode exchanges it for a token
 * pair, and refresh trades a refresh token for the next pair; all new pairs come from issueLocked.
 * One mutex guards all the maps and the settings. Public methods take it, and the methods ending
 * in Locked expect it to be held already, since locking a std::mutex twice in one thread is not
 * allowed.
 */
#include "AuthStore.h"

#include <iomanip>
#include <random>
#include <sstream>

#include "HttpHelpers.h"

namespace klaxo::devserver {
namespace {

// Four 64-bit parts of 16 hex digits each, so the prefix "at_" gives 67 characters. hex and
// setfill stay in force on the stream, but setw applies to one output only and is therefore
// repeated in the loop.
std::string randomToken(const std::string& prefix) {
  std::random_device random;
  std::ostringstream text;
  text << prefix << std::hex << std::setfill('0');
  for (int i = 0; i < 4; ++i) {
    const std::uint64_t part = (static_cast<std::uint64_t>(random()) << 32) | random();
    text << std::setw(16) << part;
  }
  return text.str();
}

std::int64_t millisecondsSince1970(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

}  // namespace

AuthStore::AuthStore(TokenConfig config) : config_(std::move(config)) {}

bool AuthStore::putUser(nlohmann::json user) {
  const auto userId = stringField(user, "userId");
  if (!userId) return false;
  std::lock_guard lock(mutex_);
  // The tokens are taken out before the document is stored, so users and session do not show them.
  // Replacing a user leaves the tokens issued to it earlier in place.
  if (auto tokens = user.find("tokens"); tokens != user.end()) {
    seedTokensLocked(*userId, *tokens);
    user.erase(tokens);
  }
  users_[*userId] = std::move(user);
  return true;
}

void AuthStore::seedTokensLocked(const std::string& userId, const nlohmann::json& tokens) {
  if (!tokens.is_array()) return;
  const auto now = std::chrono::system_clock::now();
  for (const auto& entry : tokens) {
    // An entry without "expiresIn" gets the configured lifetime. Access and refresh token are each
    // optional, and a token already in the map passes to this user.
    const auto lifetime = numberField(entry, "expiresIn").value_or(static_cast<double>(config_.tokenLifetimeSeconds));
    if (auto access = stringField(entry, "accessToken")) {
      accessTokens_[*access] = {userId, now + std::chrono::seconds(static_cast<std::int64_t>(lifetime))};
    }
    if (auto refresh = stringField(entry, "refreshToken")) refreshTokens_[*refresh] = userId;
  }
}

std::vector<nlohmann::json> AuthStore::users() const {
  std::lock_guard lock(mutex_);
  std::vector<nlohmann::json> list;
  // Listed by id, the order of the map.
  for (const auto& [id, user] : users_) list.push_back(user);
  return list;
}

std::optional<nlohmann::json> AuthStore::session(const std::string& userId) const {
  std::lock_guard lock(mutex_);
  auto it = users_.find(userId);
  if (it == users_.end()) return std::nullopt;
  return it->second;
}

std::optional<TokenPair> AuthStore::issueTokens(const std::string& userId, std::optional<std::int64_t> expiresIn) {
  std::lock_guard lock(mutex_);
  if (!users_.contains(userId)) return std::nullopt;
  return issueLocked(userId, expiresIn.value_or(config_.tokenLifetimeSeconds), std::nullopt);
}

// The caller holds mutex_ and has checked that the user exists. Without a refresh token a new one
// is made; a given one is kept and its entry written again with the same user.
TokenPair AuthStore::issueLocked(const std::string& userId, std::int64_t expiresIn,
                                 std::optional<std::string> refreshToken) {
  const auto expiry = std::chrono::system_clock::now() + std::chrono::seconds(expiresIn);
  TokenPair pair;
  pair.accessToken = randomToken("at_");
  pair.refreshToken = refreshToken ? *refreshToken : randomToken("rt_");
  pair.expiresIn = expiresIn;
  pair.expiresAt = millisecondsSince1970(expiry);
  accessTokens_[pair.accessToken] = {userId, expiry};
  refreshTokens_[pair.refreshToken] = userId;
  return pair;
}

std::optional<std::string> AuthStore::userForAccessToken(const std::string& accessToken) const {
  std::lock_guard lock(mutex_);
  auto it = accessTokens_.find(accessToken);
  // A token expires at the very moment of its expiry, so a lifetime of 0 is never accepted.
  // Expired entries stay in the map and are refused here.
  if (it == accessTokens_.end() || it->second.second <= std::chrono::system_clock::now()) return std::nullopt;
  if (!users_.contains(it->second.first)) return std::nullopt;
  return it->second.first;
}

std::optional<TokenPair> AuthStore::refresh(const std::string& refreshToken) {
  std::lock_guard lock(mutex_);
  if (config_.refuseRefresh) return std::nullopt;
  const auto now = std::chrono::system_clock::now();
  const auto grace = std::chrono::seconds(config_.refreshReuseSeconds);
  // The grace comes from the current settings, so changing it also affects tokens retired earlier.
  // With 30 seconds, a token retired at second 100 still works at 130 and is dropped after that.
  std::erase_if(retiredRefreshTokens_, [&](const auto& entry) { return entry.second.second + grace < now; });
  auto it = refreshTokens_.find(refreshToken);
  if (it == refreshTokens_.end()) {
    // A retired token within its grace gets a new pair of its own.
    auto retired = retiredRefreshTokens_.find(refreshToken);
    if (retired == retiredRefreshTokens_.end() || !users_.contains(retired->second.first)) return std::nullopt;
    // The retired entry stays, so the old token can be used again until its grace ends, each time
    // for another pair.
    return issueLocked(retired->second.first, config_.tokenLifetimeSeconds, std::nullopt);
  }
  if (!users_.contains(it->second)) return std::nullopt;
  // A copy, because the erase below destroys the entry that it refers to.
  const std::string userId = it->second;
  std::optional<std::string> kept = refreshToken;
  if (config_.rotateRefreshTokens) {
    // With a grace of 0 nothing is remembered, and the old token stops working at once.
    if (config_.refreshReuseSeconds > 0) retiredRefreshTokens_[refreshToken] = {userId, now};
    refreshTokens_.erase(it);
    // Empty makes issueLocked create a new refresh token; without rotation the client gets its own
    // back.
    kept.reset();
  }
  return issueLocked(userId, config_.tokenLifetimeSeconds, kept);
}

bool AuthStore::hasUser(const std::string& userId) const {
  std::lock_guard lock(mutex_);
  return users_.contains(userId);
}

std::string AuthStore::issueCode(CodeRequest request) {
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::system_clock::now();
  // Codes are short-lived: drop the expired ones so the map stays small.
  std::erase_if(codes_, [now](const auto& entry) { return entry.second.expiry + std::chrono::minutes(10) < now; });
  auto code = randomToken("ac_");
  codes_[code] = IssuedCode{std::move(request), now + std::chrono::seconds(config_.codeLifetimeSeconds)};
  return code;
}

CodeRedemption AuthStore::redeemCode(const std::string& code, const std::string& clientId,
                                     const std::string& redirectUri, const std::string& verifierChallenge) {
  std::lock_guard lock(mutex_);
  // Every refusal returns this same error, so a client cannot tell an unknown code from an expired
  // or mismatched one.
  CodeRedemption redemption{.error = "invalid_grant"};
  auto it = codes_.find(code);
  if (it == codes_.end()) return redemption;
  auto& issued = it->second;
  if (issued.used) {
    // RFC 6749 §4.1.2: a replayed code withdraws what it was exchanged for.
    if (issued.tokens) {
      accessTokens_.erase(issued.tokens->accessToken);
      refreshTokens_.erase(issued.tokens->refreshToken);
      issued.tokens.reset();
    }
    return redemption;
  }
  // Marked before the checks, so a failed attempt uses the code up too: a wrong redirect URI
  // cannot be corrected in a second try.
  issued.used = true;
  if (issued.expiry <= std::chrono::system_clock::now() || issued.request.clientId != clientId ||
      issued.request.redirectUri != redirectUri || issued.request.codeChallenge != verifierChallenge ||
      !users_.contains(issued.request.userId)) {
    return redemption;
  }
  // Remembered with the code, so that a replay knows which pair to withdraw.
  issued.tokens = issueLocked(issued.request.userId, config_.tokenLifetimeSeconds, std::nullopt);
  return CodeRedemption{.tokens = issued.tokens, .scope = issued.request.scope, .userId = issued.request.userId};
}

TokenConfig AuthStore::config() const {
  // Returns a copy, which the caller can read without the lock.
  std::lock_guard lock(mutex_);
  return config_;
}

void AuthStore::setConfig(TokenConfig config) {
  std::lock_guard lock(mutex_);
  // Applies to later calls. Access tokens and codes already issued keep the expiry worked out when
  // they were made.
  config_ = std::move(config);
}

}  // namespace klaxo::devserver
