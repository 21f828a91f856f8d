#include "pembra/LaunchSteps.h"

#include <cmath>

#include "pembra/Rest/OAuth/OAuth2Utils.h"
#include "platform/Env.h"

namespace klaxo {

void LaunchSteps::restoreAuthorization() {
  auto authorization = Authorization::loadFromKeychain(OAuth2Utils::kKeychainItem);
  if (authorization) {
    auto token = authorization->authState()->lastTokenResponse();
    if (token.accessToken && !token.refreshToken && !authorization->authState()->refreshToken()) {
      double now = platform::Env::current().clock->secondsSince1970();
      auto expiresAt = static_cast<std::int64_t>(std::trunc((now + 60) * 1000));
      authorization = OAuth2Utils::authToKeychain(*token.accessToken, *token.accessToken, expiresAt, std::nullopt);
    }
  }
  OAuth2Utils::setAuthorization(authorization);
}

}  // namespace klaxo
