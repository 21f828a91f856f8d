#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "pembra/Rest/OAuth/Authorization.h"
#include "pembra/Rest/OAuth/AuthorizedFetcher.h"
#include "preferences/AppPreferences.h"

namespace klaxo {

// Whether a request is handed over in mutable form (it then gets the client
// header) or read-only (sent without it).
enum class RequestForm { Mutable, ReadOnly };

// The one current authorization of the process: built from the tokens the
// script hands over, kept in the keychain item "Klaxo", refreshed at the
// server's token endpoint and used to sign every request to the server.
// Also the local part of signing out.
class OAuth2Utils : public AuthStateChangeDelegate, public std::enable_shared_from_this<OAuth2Utils> {
 public:
  static constexpr const char* kKeychainItem = "Klaxo";
  static constexpr const char* kClientId = "fse_krizyl_u7";
  static constexpr const char* kRedirectUri = "com.tarvel.pembra:/oauthredirect";
  static constexpr double kRefreshMarginSeconds = 10;

  // The instance serves the Env installed when it is first used; env
  // outlives it, and its destructor does not use env.
  explicit OAuth2Utils(platform::Env& env) : env_(env) {}

  static std::shared_ptr<OAuth2Utils> sharedInstance();

  static std::shared_ptr<Authorization> getAuthorization();
  // Makes authorization current and this instance its state's change
  // delegate; detaches the one it replaces. Does not touch the keychain.
  static void setAuthorization(std::shared_ptr<Authorization> authorization);
  // Signed in (a "UserID" preference) and able to sign requests.
  static bool isAuthorized();

  // Builds an authorization from tokens, saves it to the keychain and returns
  // it (not yet current). expiresAt: milliseconds since 1970.
  static std::shared_ptr<Authorization> authToKeychain(const std::string& accessToken, const std::string& refreshToken,
                                                       std::int64_t expiresAt, const std::optional<std::string>& scope);
  // The same without saving it.
  static std::shared_ptr<Authorization> authorizationFromTokens(const std::string& accessToken,
                                                                const std::string& refreshToken, std::int64_t expiresAt,
                                                                const std::optional<std::string>& scope);
  // Saves an authorization under the application's keychain item; false
  // when the keychain could not write it.
  static bool saveToKeychain(const Authorization& authorization);
  // The token parameters built from the script's tokens at nowSeconds.
  static nlohmann::json tokenDictionary(const std::string& accessToken, const std::string& refreshToken,
                                        std::int64_t expiresAt, const std::optional<std::string>& scope,
                                        double nowSeconds);

  // A fetcher that signs request with the current authorization; a mutable
  // request gets the client header added.
  static AuthorizedFetcher fetcherServiceForRequest(platform::HttpRequest request,
                                                    RequestForm form = RequestForm::Mutable);

  static void signOut();
  static void purgeDatabase();

  // Persists the changed authorization and tells the script.
  void didChangeState(AuthState& state) override;

  // Called after every change of the OAuth state has been persisted (the
  // bridge sends the script its "onAuthorizationContextUpdated" event).
  static void setAuthorizationContextUpdatedHandler(std::function<void()> handler);

  // Tests only: forget the shared instance and its authorization.
  static void resetSharedInstanceForTesting();
  // The composition root installs the one it built (or none).
  static void setSharedInstance(std::shared_ptr<OAuth2Utils> instance);

 private:
  std::shared_ptr<Authorization> authorization() const;
  void storeAuthorization(std::shared_ptr<Authorization> authorization);

  platform::Env& env_;
  AppPreferences preferences_{env_};
  mutable std::mutex mutex_;
  std::shared_ptr<Authorization> authorization_;
};

}  // namespace klaxo
