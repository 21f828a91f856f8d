#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/Error.h"
#include "pembra/Rest/OAuth/AuthState.h"
#include "platform/HttpClient.h"

namespace klaxo {
namespace platform {
class Keychain;
}  // namespace platform

// An authorization that signs requests with the bearer access token of its
// auth state, and the archive of it kept in the keychain.
// Thread safety: as AuthState.
class Authorization {
 public:
  Authorization(std::shared_ptr<AuthState> authState, std::optional<std::string> serviceProvider = std::nullopt,
                std::optional<std::string> userId = std::nullopt, std::optional<std::string> userEmail = std::nullopt,
                std::optional<std::string> userEmailIsVerified = std::nullopt);

  const std::shared_ptr<AuthState>& authState() const { return authState_; }
  bool canAuthorize() const { return authState_->isAuthorized(); }

  using Signed = std::function<void(platform::HttpRequest request, std::optional<Error> error)>;
  // Refreshes the tokens first when they need it, then sets the header
  // "Authorization: Bearer <access token>". done runs on the main queue or
  // on the caller's thread when no refresh was needed.
  void authorizeRequest(platform::HttpRequest request, Signed done) const;

  std::string archive() const;
  // None when the archive cannot be read as an authorization.
  static std::shared_ptr<Authorization> fromArchive(platform::Env& env, const std::string& archive);

  bool saveToKeychain(platform::Keychain& keychain, const std::string& item) const;
  // None (logged) when the item is missing or corrupt; the state it restores
  // uses env.
  static std::shared_ptr<Authorization> loadFromKeychain(platform::Env& env, const std::string& item);

 private:
  std::shared_ptr<AuthState> authState_;
  std::optional<std::string> serviceProvider_;
  std::optional<std::string> userId_;
  std::optional<std::string> userEmail_;
  std::optional<std::string> userEmailIsVerified_;
};

}  // namespace klaxo
