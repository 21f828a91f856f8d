#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/Error.h"
#include "base/Time.h"
#include "pembra/Rest/OAuth/AuthState.h"
#include "pembra/SignIn/RedirectTarget.h"

namespace klaxo::signin {

// What the script asks a browser sign-in for:
//   {"issuer": URL} or {"serviceConfiguration": {"authorizationEndpoint": URL,
//   "tokenEndpoint": URL}}, "clientId", "redirectUrl", optional "scopes"
//   (texts) and "additionalParameters" (text values, sent with the
//   authorization request).
struct SignInConfiguration {
  std::optional<std::string> issuer;
  std::optional<ServiceConfiguration> endpoints;
  std::string clientId;
  RedirectTarget redirect;
  std::vector<std::string> scopes;
  std::vector<std::pair<std::string, std::string>> additionalParameters;

  // Every field checked and bounded; the error names the first one wrong.
  static std::variant<SignInConfiguration, Error> fromScript(const nlohmann::json& config);
};

// Whether a server URL may take part in a sign-in: https, or http on the
// loopback address (a local server), without user info or fragment.
bool isAcceptableEndpoint(const std::string& url);

// How long a sign-in waits for the browser: the setting's whole number of
// seconds from 1 to 86400, else (absent or unreadable) 300.
inline constexpr double kDefaultTimeoutSeconds = 300;
Seconds timeoutFromSetting(const std::optional<std::string>& setting);

}  // namespace klaxo::signin
