/*
 * Reloads the stored sign-in at launch and installs the result, which is null when nothing
 * readable was stored.
 */
#include "pembra/Rest/OAuth/AuthorizationRestore.h"

#include <chrono>

#include "base/Time.h"
#include "pembra/Rest/OAuth/OAuth2Utils.h"
#include "platform/Env.h"

namespace klaxo {

void AuthorizationRestore::fromKeychain(platform::Env& env) {
  auto authorization = Authorization::loadFromKeychain(env, OAuth2Utils::kKeychainItem);
  if (authorization) {
    auto token = authorization->authState()->lastTokenResponse();
    if (token.accessToken && !token.refreshToken && !authorization->authState()->refreshToken()) {
      // An expiry 60 seconds ahead is not later than now plus the state's 60-second tolerance, so
      // the token already counts as expired.
      auto inAMinute = env.clock->now() + std::chrono::seconds(60);
      auto expiresAt = time::millisecondsSince1970(inAMinute);
      authorization = OAuth2Utils::authToKeychain(*token.accessToken, *token.accessToken, expiresAt, std::nullopt);
    }
  }
  OAuth2Utils::setAuthorization(authorization);
}

}  // namespace klaxo
