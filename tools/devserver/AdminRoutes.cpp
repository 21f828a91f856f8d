/*
 * Registers the /_admin/ handlers through which a running devserver is inspected and changed:
 * requests, tokens and their settings, users, and faults. The handlers hold the ServerContext by
 * reference, so the context has to outlive them. A POST body goes through parseJsonBody first, and
 * one that does not suit is answered with 400 before anything is stored. What a handler changes in
 * context.auth is what the next sign-in or refresh sees, without a restart.
 */
#include <algorithm>

#include "HttpHelpers.h"
#include "Routes.h"

namespace klaxo::devserver {
namespace {

using httplib::Request;
using httplib::Response;

// Writes the same keys that updatedConfig reads, so the answer of a GET can be edited and posted
// back. Both lifetimes are in seconds, which their keys do not say.
nlohmann::json configToJson(const TokenConfig& config) {
  return {{"tokenLifetime", config.tokenLifetimeSeconds},
          {"refuseRefresh", config.refuseRefresh},
          {"rotateRefreshTokens", config.rotateRefreshTokens},
          {"refreshReuseSeconds", config.refreshReuseSeconds},
          {"clientId", config.clientId},
          {"codeLifetime", config.codeLifetimeSeconds}};
}

// Applies the fields present in the document; the others stay.
TokenConfig updatedConfig(TokenConfig config, const nlohmann::json& document) {
  // config is the function's own copy, so nothing takes effect until the caller passes the result
  // to setConfig. The cast drops a fraction: 59.9 becomes 59.
  if (auto lifetime = numberField(document, "tokenLifetime")) {
    config.tokenLifetimeSeconds = static_cast<std::int64_t>(*lifetime);
  }
  if (auto refuse = boolField(document, "refuseRefresh")) config.refuseRefresh = *refuse;
  if (auto rotate = boolField(document, "rotateRefreshTokens")) config.rotateRefreshTokens = *rotate;
  if (auto reuse = numberField(document, "refreshReuseSeconds")) {
    // Kept between 0 and one hour: 7200 becomes 3600 and -5 becomes 0, which turns the reuse of
    // retired tokens off.
    config.refreshReuseSeconds = std::clamp<std::int64_t>(static_cast<std::int64_t>(*reuse), 0, 3600);
  }
  if (auto clientId = stringField(document, "clientId")) config.clientId = *clientId;
  if (auto lifetime = numberField(document, "codeLifetime")) {
    config.codeLifetimeSeconds = static_cast<std::int64_t>(*lifetime);
  }
  return config;
}

// The two expiry fields differ in unit: expiresIn is a lifetime in seconds, expiresAt a point in
// time in milliseconds since 1970.
nlohmann::json tokensToJson(const TokenPair& tokens) {
  return {{"accessToken", tokens.accessToken},
          {"refreshToken", tokens.refreshToken},
          {"tokenType", "Bearer"},
          {"expiresIn", tokens.expiresIn},
          {"expiresAt", tokens.expiresAt}};
}

void addRequestRoutes(Router& router, ServerContext& context) {
  router.adminGet("/_admin/requests", [&context](const Request&, Response& response) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& request : context.requests.all()) list.push_back(request.toJson());
    sendJson(response, 200, list);
  });
  router.adminDelete("/_admin/requests", [&context](const Request&, Response& response) {
    context.requests.clear();
    sendJson(response, 200, nlohmann::json::object());
  });
}

void addTokenAdminRoutes(Router& router, ServerContext& context) {
  router.adminPost("/_admin/tokens", [&context](const Request& request, Response& response) {
    const auto document = parseJsonBody(request);
    const auto userId = document ? stringField(*document, "userId") : std::nullopt;
    if (!userId) return sendError(response, 400, "a JSON object with \"userId\" is required");
    std::optional<std::int64_t> expiresIn;
    // Left empty when the field is absent, so that issueTokens falls back to the configured
    // lifetime. Zero or a negative number is passed on and gives an access token that has already
    // expired.
    if (auto seconds = numberField(*document, "expiresIn")) expiresIn = static_cast<std::int64_t>(*seconds);
    const auto tokens = context.auth.issueTokens(*userId, expiresIn);
    if (!tokens) return sendError(response, 404, "unknown_user");
    sendJson(response, 200, tokensToJson(*tokens));
  });
  router.adminGet("/_admin/config", [&context](const Request&, Response& response) {
    sendJson(response, 200, configToJson(context.auth.config()));
  });
  router.adminPost("/_admin/config", [&context](const Request& request, Response& response) {
    const auto document = parseJsonBody(request);
    // Valid JSON that is not an object, such as a list, is refused here. An empty object passes,
    // changes nothing and is answered with the current settings.
    if (!document || !document->is_object()) return sendError(response, 400, "a JSON object is required");
    const TokenConfig config = updatedConfig(context.auth.config(), *document);
    context.auth.setConfig(config);
    // Answers the settings as stored, not as posted, so a caller can see that a value was clamped.
    sendJson(response, 200, configToJson(config));
  });
}

void addUserRoutes(Router& router, ServerContext& context) {
  router.adminGet("/_admin/users",
                  [&context](const Request&, Response& response) { sendJson(response, 200, context.auth.users()); });
  router.adminPost("/_admin/users", [&context](const Request& request, Response& response) {
    auto document = parseJsonBody(request);
    // putUser gets a copy of the document, so "userId" can still be read from it below.
    if (!document || !context.auth.putUser(*document)) {
      return sendError(response, 400, "a JSON object with a text \"userId\" is required");
    }
    // Both dereferences rely on putUser having succeeded: the document then has a text "userId",
    // and AuthStore has no method that removes a user. The answer comes from the store and
    // therefore lacks the "tokens" entry.
    sendJson(response, 200, *context.auth.session(*stringField(*document, "userId")));
  });
}

void addFaultRoutes(Router& router, ServerContext& context) {
  router.adminGet("/_admin/faults", [&context](const Request&, Response& response) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& fault : context.faults.all()) list.push_back(fault.toJson());
    sendJson(response, 200, list);
  });
  router.adminPost("/_admin/faults", [&context](const Request& request, Response& response) {
    const auto document = parseJsonBody(request);
    // The answer for a body that gives no document, in which case fromJson is not called.
    // Otherwise fromJson gets this same string, and what it holds afterwards goes out with the
    // 400.
    std::string error = "a JSON object is required";
    const auto fault = document ? Fault::fromJson(*document, error) : std::nullopt;
    if (!fault) return sendError(response, 400, error);
    sendJson(response, 200, {{"id", context.faults.add(*fault)}});
  });
  router.adminDelete("/_admin/faults", [&context](const Request&, Response& response) {
    context.faults.clear();
    sendJson(response, 200, nlohmann::json::object());
  });
}

}  // namespace

void addAdminRoutes(Router& router, ServerContext& context) {
  addRequestRoutes(router, context);
  addTokenAdminRoutes(router, context);
  addUserRoutes(router, context);
  addFaultRoutes(router, context);
}

}  // namespace klaxo::devserver
