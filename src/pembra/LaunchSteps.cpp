/*
 * Loads the stored authorization, swaps one without any refresh token for a short-lived rebuilt
 * one, and hands the result to OAuth2Utils.
 */
#include "pembra/LaunchSteps.h"

#include <chrono>

#include "base/Time.h"
#include "pembra/Rest/OAuth/OAuth2Utils.h"
#include "platform/Env.h"

namespace klaxo {

void LaunchSteps::restoreAuthorization() {
  auto authorization = Authorization::loadFromKeychain(OAuth2Utils::kKeychainItem);
  if (authorization) {
    auto token = authorization->authState()->lastTokenResponse();
    // A refresh token in either place keeps the authorization as loaded.
    if (token.accessToken && !token.refreshToken && !authorization->authState()->refreshToken()) {
      auto inAMinute = platform::Env::current().clock->now() + std::chrono::seconds(60);
      auto expiresAt = time::millisecondsSince1970(inAMinute);
      authorization = OAuth2Utils::authToKeychain(*token.accessToken, *token.accessToken, expiresAt, std::nullopt);
    }
  }
  // Runs even when the keychain gave nothing.
  OAuth2Utils::setAuthorization(authorization);
}

}  // namespace klaxo
