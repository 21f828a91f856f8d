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
  // Every member has a default, so that a designated initialiser may leave
  // any of them out without a missing-initialiser warning.
  std::string domain{};
  long long code = 0;
  std::string description{};
  nlohmann::json userInfo = nlohmann::json::object();

  // The response body kept under "data", if any.
  std::optional<std::string> data() const { return json::text(userInfo, "data"); }

  bool operator==(const Error&) const = default;
};

// Error domains of the server access and the REST mapping layer. Build an
// Error with designated initialisers: its members are not in the order other
// error types used.
namespace ErrorDomain {
// The token endpoint refused the request with an OAuth error ("invalid_grant").
inline constexpr const char* OAuthToken = "klaxo.oauth.token";
// The OAuth exchange failed otherwise (unreadable answer, server error).
inline constexpr const char* OAuthGeneral = "klaxo.oauth.general";
// A response whose status is not 2xx; the code is the status.
inline constexpr const char* HttpStatus = "klaxo.http.status";
// The request produced no response (connection, timeout, TLS, ...).
inline constexpr const char* Network = "klaxo.network";
// A value transformer of the mapping layer failed (codes ValueTransformerError*).
inline constexpr const char* ValueTransformer = "klaxo.rest.ValueTransformer";
// Mapping a response failed (codes MappingError*).
inline constexpr const char* Mapping = "klaxo.rest.Mapping";
// A browser sign-in failed (codes SignInError*).
inline constexpr const char* SignIn = "klaxo.signin";
}  // namespace ErrorDomain

// User-info keys the platform gives a meaning.
namespace ErrorKey {
// The description a person reads.
inline constexpr const char* LocalizedDescription = "NSLocalizedDescription";
// A text for developers; registration errors keep their failure reason here.
inline constexpr const char* DebugDescription = "NSDebugDescription";
}  // namespace ErrorKey

// Codes of the mapping layer's domains.
namespace ErrorCode {
// The transformer was handed an input value of a kind it cannot take.
inline constexpr long long ValueTransformerErrorUntransformableInputValue = 3000;
// The transformer cannot produce the requested output class.
inline constexpr long long ValueTransformerErrorUnsupportedOutputClass = 3001;
// No transformer of a chain converts between the two classes.
inline constexpr long long ValueTransformerErrorTransformationFailed = 3002;
// No registered response descriptor matches the response.
inline constexpr long long MappingErrorNoMatchingDescriptor = 1;
// The server answered with a status outside 200-299.
inline constexpr long long MappingErrorUnsuccessfulStatus = 2;
// The browser sign-in: its configuration, the browser and the listener, the
// flow's own end, the redirect and the token exchange.
inline constexpr long long SignInErrorInvalidConfiguration = 1;
inline constexpr long long SignInErrorBrowserUnavailable = 2;
inline constexpr long long SignInErrorListenerUnavailable = 3;
inline constexpr long long SignInErrorNoFlowManager = 4;
inline constexpr long long SignInErrorInProgress = 5;
inline constexpr long long SignInErrorCancelled = 6;
inline constexpr long long SignInErrorTimedOut = 7;
inline constexpr long long SignInErrorStateMismatch = 8;
inline constexpr long long SignInErrorWrongRedirect = 9;
inline constexpr long long SignInErrorMalformedRedirect = 10;
inline constexpr long long SignInErrorDenied = 11;
inline constexpr long long SignInErrorTokenRefused = 12;
inline constexpr long long SignInErrorTokenAnswer = 13;
inline constexpr long long SignInErrorDiscovery = 14;
inline constexpr long long SignInErrorNetwork = 15;
inline constexpr long long SignInErrorRandomUnavailable = 16;
}  // namespace ErrorCode

}  // namespace klaxo
