#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/JsonReaders.h"

namespace klaxo {

// An error value: a domain, a numeric code, a description a person can read
// and a user-info dictionary (a failed HTTP request keeps the response body
// under "data").
struct Error {
  std::string domain;
  long long code = 0;
  std::string description;
  nlohmann::json userInfo = nlohmann::json::object();

  // The response body kept under "data", if any.
  std::optional<std::string> data() const { return json::text(userInfo, "data"); }
};

// Error domains of the server access.
namespace ErrorDomain {
// The token endpoint refused the request with an OAuth error ("invalid_grant").
inline constexpr const char* OAuthToken = "klaxo.oauth.token";
// The OAuth exchange failed otherwise (unreadable answer, server error).
inline constexpr const char* OAuthGeneral = "klaxo.oauth.general";
// A response whose status is not 2xx; the code is the status.
inline constexpr const char* HttpStatus = "klaxo.http.status";
// The request produced no response (connection, timeout, TLS, ...).
inline constexpr const char* Network = "klaxo.network";
}  // namespace ErrorDomain

// User-info keys the platform gives a meaning.
namespace ErrorKey {
// The description a person reads.
inline constexpr const char* LocalizedDescription = "NSLocalizedDescription";
// A text for developers; registration errors keep their failure reason here.
inline constexpr const char* DebugDescription = "NSDebugDescription";
}  // namespace ErrorKey

}  // namespace klaxo
