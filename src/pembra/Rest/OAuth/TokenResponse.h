#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/Clock.h"

namespace klaxo {

// One answer of the token endpoint (or the synthetic one built from tokens the
// script handed over).
struct TokenResponse {
  std::optional<std::string> accessToken;
  std::optional<std::string> refreshToken;
  std::optional<platform::WallTime> accessTokenExpirationDate;
  std::optional<std::string> scope;
  std::optional<std::string> tokenType;
  // Every parameter as received ("expires_in" relative to receivedAt).
  nlohmann::json parameters = nlohmann::json::object();

  // Reads the OAuth parameters; "expires_in" (seconds) counts from now.
  static TokenResponse fromParameters(const nlohmann::json& parameters, platform::WallTime now);

  nlohmann::json toArchive() const;
  static std::optional<TokenResponse> fromArchive(const nlohmann::json& archive);
};

}  // namespace klaxo
