/*
 * Builds the HTTP requests for endpoint discovery and for the code exchange, and reads their
 * answers into endpoints, tokens or an Error. Nothing is sent here: a caller sends the request
 * made by codeExchangeRequest or discoveryRequest and hands the result to readTokenAnswer or
 * readDiscoveryAnswer. Both readers begin with jsonObjectOf, which sorts out transport errors,
 * oversized bodies and bodies that are not JSON objects. Only then do they look at the HTTP status
 * and the fields. The functions share no state, and the current time is passed in.
 */
#include "pembra/SignIn/TokenExchange.h"

#include "base/JsonNesting.h"
#include "base/JsonReaders.h"
#include "pembra/SignIn/SignInConfiguration.h"

namespace klaxo::signin {
namespace {

// Token and discovery answers are a few hundred bytes; anything far larger
// is not one.
constexpr std::size_t kMaxAnswerBytes = std::size_t{64} * 1024;
// Limits how deep the JSON may nest, which the size limit alone does not: 64 KiB has room for
// thousands of opening brackets.
constexpr std::size_t kMaxAnswerNesting = 8;

// The code decides what a caller can tell apart: network trouble, an unusable answer, a refused
// grant or failed discovery.
Error failure(long long code, std::string description, nlohmann::json userInfo = nlohmann::json::object()) {
  return Error{.domain = ErrorDomain::SignIn,
               .code = code,
               .description = std::move(description),
               .userInfo = std::move(userInfo)};
}

// The answer's JSON object, or the error saying what came instead.
std::variant<nlohmann::json, Error> jsonObjectOf(const platform::HttpResult& result, long long code,
                                                 const std::string& what) {
  // A transport error has no HTTP status, so this is the one failure here without "status" in its
  // user info. It is reported as a network error whichever code the caller passed.
  if (const auto* transport = std::get_if<platform::TransportError>(&result)) {
    return failure(ErrorCode::SignInErrorNetwork, what + " could not be reached: " + platform::describe(*transport));
  }
  const auto& response = std::get<platform::HttpResponse>(result);
  // The size is checked before parsing, so an oversized body costs no parsing work.
  if (response.body.size() > kMaxAnswerBytes) {
    return failure(code, what + " answered with an oversized body.", {{"status", response.status}});
  }
  auto document = parseBoundedJson(response.body, kMaxAnswerNesting);
  // The status is not judged yet, only reported: a 502 with an HTML page ends here as an answer
  // without a JSON object, while a 400 with a JSON error goes on to the caller.
  if (document.is_discarded() || !document.is_object()) {
    return failure(code, what + " answered HTTP " + std::to_string(response.status) + " without a JSON object.",
                   {{"status", response.status}});
  }
  return document;
}

}  // namespace

platform::HttpRequest codeExchangeRequest(const std::string& tokenEndpoint, const std::string& clientId,
                                          const std::string& code, const std::string& verifier,
                                          const std::string& redirectUrl) {
  platform::HttpRequest request{.method = "POST", .url = tokenEndpoint};
  request.addHeader("Content-Type", "application/x-www-form-urlencoded; charset=UTF-8");
  request.addHeader("Accept", "application/json");
  // formEncode takes the raw values, so callers must not encode them beforehand. The client is
  // named by client_id in the body; no client secret is sent.
  request.body = formEncode({{"grant_type", "authorization_code"},
                             {"code", code},
                             {"redirect_uri", redirectUrl},
                             {"client_id", clientId},
                             {"code_verifier", verifier}});
  request.timeout = Seconds(30);
  return request;
}

std::variant<SignInTokens, Error> readTokenAnswer(const platform::HttpResult& result, platform::WallTime now) {
  auto read = jsonObjectOf(result, ErrorCode::SignInErrorTokenAnswer, "The token endpoint");
  if (auto* error = std::get_if<Error>(&read)) return *error;
  const auto& document = std::get<nlohmann::json>(read);
  // This std::get cannot throw: jsonObjectOf has already returned an error for a result that holds
  // no response.
  const auto status = std::get<platform::HttpResponse>(result).status;
  if (status < 200 || status >= 300) {
    // An "error" text marks a refusal by the server. Without it, a JSON object with a failing
    // status counts as an unusable answer instead.
    auto code = json::text(document, "error");
    if (!code) {
      return failure(ErrorCode::SignInErrorTokenAnswer,
                     "The token endpoint answered HTTP " + std::to_string(status) + " without an OAuth error.",
                     {{"status", status}});
    }
    auto description = json::text(document, "error_description");
    // The server chooses these texts, so each is cut to 256 bytes before it enters the error.
    // Shorter texts stay whole.
    nlohmann::json userInfo = {{"status", status}, {"error", code->substr(0, 256)}};
    if (description) userInfo["error_description"] = description->substr(0, 256);
    return failure(ErrorCode::SignInErrorTokenRefused,
                   "The token endpoint refused the code: " + code->substr(0, 256) +
                       (description ? ": " + description->substr(0, 256) : ""),
                   std::move(userInfo));
  }
  SignInTokens tokens{.token = TokenResponse::fromParameters(document, now),
                      .idToken = json::text(document, "id_token")};
  // A 2xx status is not enough: an answer such as {"token_type": "Bearer"} fails here, so returned
  // tokens hold a non-empty access token. The identity token stays optional.
  if (!tokens.token.accessToken || tokens.token.accessToken->empty()) {
    return failure(ErrorCode::SignInErrorTokenAnswer, "The token endpoint's answer holds no access token.",
                   {{"status", status}});
  }
  return tokens;
}

platform::HttpRequest discoveryRequest(const std::string& issuer) {
  auto base = issuer;
  while (base.ends_with('/')) base.pop_back();
  platform::HttpRequest request{.url = base + "/.well-known/openid-configuration"};
  request.addHeader("Accept", "application/json");
  request.timeout = Seconds(30);
  return request;
}

std::variant<ServiceConfiguration, Error> readDiscoveryAnswer(const platform::HttpResult& result) {
  auto read = jsonObjectOf(result, ErrorCode::SignInErrorDiscovery, "The issuer's discovery document");
  if (auto* error = std::get_if<Error>(&read)) return *error;
  const auto& document = std::get<nlohmann::json>(read);
  const auto status = std::get<platform::HttpResponse>(result).status;
  auto authorization = json::text(document, "authorization_endpoint");
  auto token = json::text(document, "token_endpoint");
  // Discovery needs exactly 200, unlike the token answer, which takes any 2xx. The endpoints come
  // from the network, so they meet the same length limit and URL rule as those from the script; a
  // plain http endpoint on another host is refused.
  if (status != 200 || !authorization || !token || authorization->size() > 2048 || token->size() > 2048 ||
      !isAcceptableEndpoint(*authorization) || !isAcceptableEndpoint(*token)) {
    return failure(ErrorCode::SignInErrorDiscovery,
                   "The issuer's discovery document (HTTP " + std::to_string(status) +
                       ") names no usable authorization and token endpoints.",
                   {{"status", status}});
  }
  return ServiceConfiguration{*authorization, *token};
}

}  // namespace klaxo::signin
