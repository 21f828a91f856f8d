/*
 * Exchanges a refresh token or an authorization code for a token pair. The handler checks the
 * content type, the grant type and the client in that order, and only then passes the form to
 * exchangeCode or the refresh token to the AuthStore. Success ends in sendTokens and failure in
 * sendTokenError, which both forbid caching. Codes and tokens live in the context's AuthStore;
 * nothing is kept here between requests.
 */
#include "HttpHelpers.h"
#include "Pkce.h"
#include "Routes.h"

namespace klaxo::devserver {
namespace {

// A public client names itself with the "client_id" field of the form.
std::optional<std::string> clientIdOf(const std::map<std::string, std::string>& form) {
  if (auto it = form.find("client_id"); it != form.end()) return it->second;
  return std::nullopt;
}

// RFC 6749 §5.2: errors of the token endpoint are 400 (401 for a failed
// client authentication) with {"error": code}.
void sendTokenError(httplib::Response& response, int status, const std::string& code) {
  response.set_header("Cache-Control", "no-store");
  response.set_header("Pragma", "no-cache");
  sendError(response, status, code);
}

void sendTokens(httplib::Response& response, const TokenPair& tokens, const nlohmann::json& extra = {}) {
  response.set_header("Cache-Control", "no-store");
  response.set_header("Pragma", "no-cache");
  nlohmann::json answer = {{"access_token", tokens.accessToken},
                           {"token_type", "Bearer"},
                           {"expires_in", tokens.expiresIn},
                           {"refresh_token", tokens.refreshToken}};
  // The default extra is JSON null, and update() throws on anything but an object, so only an
  // object is merged. Its members replace those of the same name.
  if (extra.is_object()) answer.update(extra);
  sendJson(response, 200, answer);
}

// An absent field reads as empty text, so exchangeCode refuses a missing code and an empty one
// with the same test.
std::string field(const std::map<std::string, std::string>& form, const std::string& name) {
  auto it = form.find(name);
  return it == form.end() ? std::string() : it->second;
}

// An unsigned identity token ("alg": "none"): enough for a client that only
// passes it on; nothing here verifies it.
std::string identityToken(const std::string& issuer, const std::string& userId, const std::string& clientId,
                          std::int64_t lifetime) {
  // JWT parts use the URL-safe base64 alphabet without padding, so "+/8=" becomes "-_8".
  auto part = [](const nlohmann::json& document) {
    auto text = base64Encode(document.dump());
    while (!text.empty() && text.back() == '=') text.pop_back();
    for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return text;
  };
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The final dot leaves the signature part empty. Times are in seconds: now = 1000 with a
  // lifetime of 3600 gives exp = 4600.
  return part({{"alg", "none"}, {"typ", "JWT"}}) + "." +
         part({{"iss", issuer}, {"sub", userId}, {"aud", clientId}, {"iat", now}, {"exp", now + lifetime}}) + ".";
}

// The authorization-code grant with PKCE: the verifier's S256 must be the
// challenge the code was issued for.
void exchangeCode(const httplib::Request& request, const std::map<std::string, std::string>& form,
                  ServerContext& context, httplib::Response& response) {
  const auto code = field(form, "code");
  const auto verifier = field(form, "code_verifier");
  const auto redirectUri = field(form, "redirect_uri");
  // These checks come before redeemCode, so a malformed request never reaches the store with its
  // code.
  if (code.empty() || redirectUri.empty() || !isWellFormedVerifier(verifier)) {
    return sendTokenError(response, 400, "invalid_request");
  }
  auto redeemed = context.auth.redeemCode(code, field(form, "client_id"), redirectUri, s256Challenge(verifier));
  if (!redeemed.tokens) return sendTokenError(response, 400, redeemed.error);
  nlohmann::json extra = nlohmann::json::object();
  if (!redeemed.scope.empty()) extra["scope"] = redeemed.scope;
  // The added spaces make this a whole-word match at either end of the scope too: "openid email"
  // matches, "openidx" does not.
  if ((" " + redeemed.scope + " ").find(" openid ") != std::string::npos) {
    const std::string issuer = context.scheme + "://" + request.get_header_value("Host");
    extra["id_token"] = identityToken(issuer, redeemed.userId, field(form, "client_id"), redeemed.tokens->expiresIn);
  }
  sendTokens(response, *redeemed.tokens, extra);
}

}  // namespace

// POST /token: the OAuth 2.0 refresh-token and authorization-code grants.
void addTokenRoutes(Router& router, ServerContext& context) {
  router.post("/token", [&context](const httplib::Request& request, httplib::Response& response) {
    const std::string type = request.get_header_value("Content-Type");
    // Only the start is compared, so a parameter such as "; charset=utf-8" may follow.
    if (!type.starts_with("application/x-www-form-urlencoded")) {
      return sendTokenError(response, 400, "invalid_request");
    }
    const auto form = parseForm(request.body);
    const auto grant = form.find("grant_type");
    if (grant == form.end()) return sendTokenError(response, 400, "invalid_request");
    if (grant->second != "refresh_token" && grant->second != "authorization_code") {
      return sendTokenError(response, 400, "unsupported_grant_type");
    }
    // An empty optional is unequal to any string, so a form without client_id gets the same 401 as
    // a wrong one.
    if (clientIdOf(form) != context.auth.config().clientId) {
      return sendTokenError(response, 401, "invalid_client");
    }
    if (grant->second == "authorization_code") return exchangeCode(request, form, context, response);
    const auto refreshToken = form.find("refresh_token");
    if (refreshToken == form.end() || refreshToken->second.empty()) {
      return sendTokenError(response, 400, "invalid_request");
    }
    const auto tokens = context.auth.refresh(refreshToken->second);
    if (!tokens) return sendTokenError(response, 400, "invalid_grant");
    // No extra members here: a refresh answer carries neither scope nor id_token, unlike one from
    // exchangeCode.
    sendTokens(response, *tokens);
  });
}

}  // namespace klaxo::devserver
