/*
 * Builds the URL that opens a sign-in in the browser and judges the redirect that ends it. The two
 * halves are tied by the state value: it goes out in the query and must come back unchanged before
 * the code or an error answer is taken from the redirect. Failures are returned as sign-in errors
 * whose code tells the caller which check stopped the answer.
 */
#include "pembra/SignIn/AuthorizationRequest.h"

#include "base/Text.h"
#include "base/UrlEncoding.h"

namespace klaxo::signin {
namespace {

Error failure(long long code, std::string description, nlohmann::json userInfo = nlohmann::json::object()) {
  return Error{.domain = ErrorDomain::SignIn,
               .code = code,
               .description = std::move(description),
               .userInfo = std::move(userInfo)};
}

// A text the server wrote, cut to a length a message can carry.
std::string bounded(const std::string& text) { return text.size() > 256 ? text.substr(0, 256) + "…" : text; }

// Compares without stopping at the first difference, so the time taken says
// nothing about how much of a guess was right.
bool sameSecret(const std::string& left, const std::string& right) {
  // The loop indexes both texts by the left one's size, so unequal lengths must leave here.
  if (left.size() != right.size()) return false;
  unsigned char difference = 0;
  // A differing bit, once set, stays set: "ab" against "ac" ends with 1, whatever equal bytes
  // follow.
  for (std::size_t i = 0; i < left.size(); ++i) difference |= static_cast<unsigned char>(left[i] ^ right[i]);
  return difference == 0;
}

}  // namespace

std::string AuthorizationRequest::url() const {
  std::vector<std::pair<std::string, std::string>> fields = {
      {"response_type", "code"}, {"client_id", clientId}, {"redirect_uri", redirectUrl}};
  // Without scopes the parameter is left out rather than sent empty.
  if (!scopes.empty()) fields.emplace_back("scope", text::join(scopes, " ", [](const std::string& s) { return s; }));
  fields.emplace_back("state", state);
  fields.emplace_back("code_challenge", codeChallenge);
  fields.emplace_back("code_challenge_method", "S256");
  // Appended last and as given; a name already used above is not replaced but appears twice.
  fields.insert(fields.end(), additionalParameters.begin(), additionalParameters.end());
  std::string query;
  for (const auto& [name, value] : fields) {
    if (!query.empty()) query += '&';
    query += percentEncode(name, UrlPart::QueryValue) + "=" + percentEncode(value, UrlPart::QueryValue);
  }
  const char separator = authorizationEndpoint.find('?') == std::string::npos ? '?' : '&';
  return authorizationEndpoint + separator + query;
}

std::variant<std::string, Error> judgeRedirect(const RedirectTarget& expected, const ReceivedRedirect& received,
                                               const std::string& expectedState) {
  if (received.scheme != expected.scheme || received.path != expected.path) {
    return failure(ErrorCode::SignInErrorWrongRedirect,
                   "The browser came back to another address than the redirect URL.");
  }
  // Checked before parsing, so the work spent on an answer is bounded. The "?" between path and
  // query is not counted.
  if (received.path.size() + received.query.size() > kMaxRedirectBytes) {
    return failure(ErrorCode::SignInErrorMalformedRedirect, "The browser came back with an oversized answer.");
  }
  auto fields = parseQuery(received.query, kMaxRedirectFields);
  if (!fields) {
    return failure(ErrorCode::SignInErrorMalformedRedirect, "The browser came back with a malformed answer.");
  }
  // Returns the first field of that name, and none when it is absent, which differs from present
  // but empty.
  auto field = [&fields](const char* name) -> std::optional<std::string> {
    for (const auto& [key, value] : *fields) {
      if (key == name) return value;
    }
    return std::nullopt;
  };
  auto state = field("state");
  if (!state || !sameSecret(*state, expectedState)) {
    return failure(ErrorCode::SignInErrorStateMismatch,
                   state ? "The browser's answer carries another state than this sign-in's."
                         : "The browser's answer carries no state.");
  }
  // Reached only with the right state, so SignInErrorDenied tells callers that the answer belongs
  // to this sign-in. The error wins even if a code is present too.
  if (auto error = field("error")) {
    auto description = field("error_description");
    nlohmann::json userInfo = {{"error", bounded(*error)}};
    if (description) userInfo["error_description"] = bounded(*description);
    return failure(
        ErrorCode::SignInErrorDenied,
        "The server refused the sign-in: " + bounded(*error) + (description ? ": " + bounded(*description) : ""),
        std::move(userInfo));
  }
  auto code = field("code");
  // An empty code and one above 2048 bytes are reported like a missing one; exactly 2048 still
  // passes.
  if (!code || code->empty() || code->size() > 2048) {
    return failure(ErrorCode::SignInErrorMalformedRedirect, "The browser's answer carries no authorization code.");
  }
  return *code;
}

}  // namespace klaxo::signin
