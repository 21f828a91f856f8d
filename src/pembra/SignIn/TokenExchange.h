#pragma once

#include <optional>
#include <string>
#include <variant>

#include "base/Error.h"
#include "pembra/Rest/OAuth/AuthState.h"
#include "pembra/Rest/OAuth/TokenResponse.h"
#include "platform/HttpClient.h"

namespace klaxo::signin {

// What a finished sign-in hands the script: the token endpoint's answer and
// the identity token when the server sent one.
struct SignInTokens {
  TokenResponse token{};
  std::optional<std::string> idToken{};
};

// The authorization-code grant: the code, the verifier and the same redirect
// URL the authorization request carried.
platform::HttpRequest codeExchangeRequest(const std::string& tokenEndpoint, const std::string& clientId,
                                          const std::string& code, const std::string& verifier,
                                          const std::string& redirectUrl);

// The tokens of the token endpoint's answer, or why there are none: a
// refused grant (the OAuth error code in user info under "error"), an answer
// that is not JSON or holds no access token, no answer at all.
std::variant<SignInTokens, Error> readTokenAnswer(const platform::HttpResult& result, platform::WallTime now);

// The issuer's discovery document, "ISSUER/.well-known/openid-configuration".
platform::HttpRequest discoveryRequest(const std::string& issuer);
// The two endpoints the discovery document names; both must be acceptable
// server URLs.
std::variant<ServiceConfiguration, Error> readDiscoveryAnswer(const platform::HttpResult& result);

}  // namespace klaxo::signin
