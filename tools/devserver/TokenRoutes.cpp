#include "HttpHelpers.h"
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

void sendTokens(httplib::Response& response, const TokenPair& tokens) {
  response.set_header("Cache-Control", "no-store");
  response.set_header("Pragma", "no-cache");
  sendJson(response, 200,
           {{"access_token", tokens.accessToken},
            {"token_type", "Bearer"},
            {"expires_in", tokens.expiresIn},
            {"refresh_token", tokens.refreshToken}});
}

}  // namespace

// POST /token: the OAuth 2.0 refresh-token grant.
void addTokenRoutes(Router& router, ServerContext& context) {
  router.post("/token", [&context](const httplib::Request& request, httplib::Response& response) {
    const std::string type = request.get_header_value("Content-Type");
    if (!type.starts_with("application/x-www-form-urlencoded")) {
      return sendTokenError(response, 400, "invalid_request");
    }
    const auto form = parseForm(request.body);
    const auto grant = form.find("grant_type");
    if (grant == form.end()) return sendTokenError(response, 400, "invalid_request");
    if (grant->second != "refresh_token") return sendTokenError(response, 400, "unsupported_grant_type");
    if (clientIdOf(form) != context.auth.config().clientId) {
      return sendTokenError(response, 401, "invalid_client");
    }
    const auto refreshToken = form.find("refresh_token");
    if (refreshToken == form.end() || refreshToken->second.empty()) {
      return sendTokenError(response, 400, "invalid_request");
    }
    const auto tokens = context.auth.refresh(refreshToken->second);
    if (!tokens) return sendTokenError(response, 400, "invalid_grant");
    sendTokens(response, *tokens);
  });
}

}  // namespace klaxo::devserver
