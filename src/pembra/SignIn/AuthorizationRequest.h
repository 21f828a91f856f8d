#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/Error.h"
#include "pembra/SignIn/RedirectTarget.h"

namespace klaxo::signin {

// The authorization request the browser carries to the server: the code
// flow with an S256 proof key and a state value.
struct AuthorizationRequest {
  std::string authorizationEndpoint{};
  std::string clientId{};
  std::string redirectUrl{};
  std::vector<std::string> scopes{};
  std::vector<std::pair<std::string, std::string>> additionalParameters{};
  std::string state{};
  std::string codeChallenge{};

  // The endpoint with the request's parameters added to its query.
  std::string url() const;
};

// The longest redirect (path and query) judged at all, and the most fields
// its query may hold: a real answer holds a handful of short ones.
inline constexpr std::size_t kMaxRedirectBytes = std::size_t{8} * 1024;
inline constexpr std::size_t kMaxRedirectFields = 32;

// Judges the browser's way back: the authorization code, or why the sign-in
// fails (another path, a malformed or oversized query, a missing or wrong
// state, an error answer with its code and description, no code). The state
// is checked before an error answer is believed.
std::variant<std::string, Error> judgeRedirect(const RedirectTarget& expected, const ReceivedRedirect& received,
                                               const std::string& expectedState);

}  // namespace klaxo::signin
