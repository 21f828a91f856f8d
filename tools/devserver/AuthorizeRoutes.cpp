// The browser sign-in: the discovery document, the authorization endpoint
// with its sign-in page, and (in TokenRoutes.cpp) the code's exchange.
#include <array>

#include "HttpHelpers.h"
#include "Routes.h"

namespace klaxo::devserver {
namespace {

using httplib::Request;
using httplib::Response;

// The one private-use redirect registered for the client; loopback
// redirects on any port (RFC 8252 §7.3) are taken as well.
constexpr const char* kRegisteredRedirect = "com.tarvel.pembra:/oauthredirect";
// Authorization requests beyond this size are refused before any parsing.
constexpr std::size_t kMaxQueryBytes = 8 * 1024;

bool isAllowedRedirect(const std::string& uri) {
  if (uri == kRegisteredRedirect) return true;
  const std::string prefix = "http://127.0.0.1:";
  if (!uri.starts_with(prefix)) return false;
  const auto slash = uri.find('/', prefix.size());
  const auto port = uri.substr(prefix.size(), slash == std::string::npos ? std::string::npos : slash - prefix.size());
  return !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos &&
         uri.find_first_of("#") == std::string::npos;
}

// Works in one pass, so the "&" of an entity it writes is not escaped again. Both quote characters
// are covered because signInForm puts the results inside attribute values.
std::string escapeHtml(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Absent and empty look the same to the callers: a missing code_challenge, for example, has size 0
// and fails the length check in authorize.
std::string field(const std::map<std::string, std::string>& fields, const std::string& name) {
  auto it = fields.find(name);
  return it == fields.end() ? std::string() : it->second;
}

// The title is escaped here, but the body goes in as markup, so a caller must escape any request
// text it puts there, as signInForm does.
void sendPage(Response& response, int status, const std::string& title, const std::string& body) {
  response.status = status;
  response.set_header("Cache-Control", "no-store");
  response.set_content("<!doctype html><html><head><meta charset=\"utf-8\"><title>" + escapeHtml(title) +
                           "</title></head><body><h1>" + escapeHtml(title) + "</h1>" + body + "</body></html>",
                       "text/html; charset=utf-8");
}

// Sends the browser back to the client with fields added to the redirect's
// query.
void redirectBack(Response& response, const std::string& redirectUri,
                  const std::vector<std::pair<std::string, std::string>>& fields) {
  // A redirect that already has a query is extended: "/cb?a=1" becomes "/cb?a=1&code=...", while
  // "/cb" becomes "/cb?code=...".
  std::string location = redirectUri + (redirectUri.find('?') == std::string::npos ? "?" : "&");
  bool first = true;
  for (const auto& [name, value] : fields) {
    // A request without state arrives here with an empty one, and the client gets none back rather
    // than "state=".
    if (value.empty() && name == "state") continue;
    location += (first ? "" : "&") + name + "=" + percentEncode(value);
    first = false;
  }
  response.status = 302;
  response.set_header("Location", location);
  response.set_header("Cache-Control", "no-store");
}

// The parameters a sign-in form passes on unchanged.
constexpr std::array kCarried = {"response_type", "client_id",      "redirect_uri",         "scope",
                                 "state",         "code_challenge", "code_challenge_method"};

// The hidden inputs carry the whole request through the browser, so the server keeps nothing
// between showing the form and its POST. They come back as ordinary input, which is why authorize
// checks them again.
std::string signInForm(const std::map<std::string, std::string>& fields, const std::string& message) {
  std::string form = message.empty() ? "" : "<p>" + escapeHtml(message) + "</p>";
  form += "<form method=\"post\" action=\"/authorize\">";
  for (const auto* name : kCarried) {
    form +=
        std::string("<input type=\"hidden\" name=\"") + name + "\" value=\"" + escapeHtml(field(fields, name)) + "\">";
  }
  // A browser submits only the button that was pressed, so "action" tells signing in from
  // cancelling.
  form += "<label>User id <input name=\"user_id\" value=\"" + escapeHtml(field(fields, "login_hint")) +
          "\" autofocus></label> <button name=\"action\" value=\"allow\">Sign in</button> "
          "<button name=\"action\" value=\"deny\">Cancel</button></form>";
  return form;
}

// One authorization request, from the query (GET) or the sign-in form
// (POST, with user_id and action).
void authorize(ServerContext& context, const std::map<std::string, std::string>& fields, bool fromForm,
               Response& response) {
  // The order of the checks matters: errors are sent to the redirect only once both the client and
  // the redirect have passed.
  const auto clientId = field(fields, "client_id");
  const auto redirectUri = field(fields, "redirect_uri");
  // RFC 6749 §4.1.2.1: a wrong client or redirect is told to the user, never
  // sent on to the redirect.
  if (clientId != context.auth.config().clientId) {
    return sendPage(response, 400, "Unknown client", "<p>The application asking for sign-in is not known here.</p>");
  }
  if (!isAllowedRedirect(redirectUri)) {
    return sendPage(response, 400, "Unregistered redirect",
                    "<p>The application asked to be sent back to an address it has not registered.</p>");
  }
  // Every redirect below returns the state, so that the client can match the answer to its
  // request.
  const auto state = field(fields, "state");
  if (field(fields, "response_type") != "code") {
    return redirectBack(response, redirectUri, {{"error", "unsupported_response_type"}, {"state", state}});
  }
  const auto challenge = field(fields, "code_challenge");
  // An S256 challenge is a SHA-256 hash of 32 bytes in base64url without padding: 256 bits at 6
  // per character make 43 characters. Only the length is checked here, not the alphabet.
  if (field(fields, "code_challenge_method") != "S256" || challenge.size() != 43) {
    return redirectBack(response, redirectUri,
                        {{"error", "invalid_request"},
                         {"error_description", "PKCE with code_challenge_method S256 is required"},
                         {"state", state}});
  }
  std::string userId;
  if (fromForm) {
    // Only "deny" is tested for; any other action, or none, goes on to the user lookup.
    if (field(fields, "action") == "deny") {
      return redirectBack(response, redirectUri,
                          {{"error", "access_denied"}, {"error_description", "The user cancelled"}, {"state", state}});
    }
    userId = field(fields, "user_id");
    // An unknown user is no protocol error: the form is shown again with status 200, still
    // carrying the request, and the client hears nothing yet.
    if (!context.auth.hasUser(userId)) {
      return sendPage(response, 200, "Sign in to Klaxo", signInForm(fields, "No such user; try again."));
    }
  } else {
    // The test switch: a login hint naming a seeded user signs in at once.
    userId = field(fields, "login_hint");
    // A hint that names no user is not lost: signInForm puts it into the input as the starting
    // value.
    if (!context.auth.hasUser(userId)) return sendPage(response, 200, "Sign in to Klaxo", signInForm(fields, ""));
  }
  // The code is issued for exactly the values checked above, together with the scope as it was
  // sent.
  const auto code = context.auth.issueCode(CodeRequest{.userId = userId,
                                                       .clientId = clientId,
                                                       .redirectUri = redirectUri,
                                                       .codeChallenge = challenge,
                                                       .scope = field(fields, "scope")});
  redirectBack(response, redirectUri, {{"code", code}, {"state", state}});
}

}  // namespace

// The handlers keep a reference to the context, so it must outlive the server they are registered
// on.
void addAuthorizeRoutes(Router& router, ServerContext& context) {
  router.get("/.well-known/openid-configuration", [&context](const Request& request, Response& response) {
    const std::string base = context.scheme + "://" + request.get_header_value("Host");
    sendJson(response, 200,
             {{"issuer", base},
              {"authorization_endpoint", base + "/authorize"},
              {"token_endpoint", base + "/token"},
              {"response_types_supported", {"code"}},
              {"grant_types_supported", {"authorization_code", "refresh_token"}},
              {"code_challenge_methods_supported", {"S256"}},
              {"token_endpoint_auth_methods_supported", {"none"}}});
  });
  router.get("/authorize", [&context](const Request& request, Response& response) {
    // Without a "?" find returns npos, and adding 1 wraps to 0, so query would be the whole
    // target; the next line therefore tests for the "?" itself. For "/authorize?a=1" the "?" is at
    // 10 and the query starts at 11.
    const auto query = request.target.substr(std::min(request.target.size(), request.target.find('?') + 1));
    if (request.target.find('?') == std::string::npos || query.size() > kMaxQueryBytes) {
      return sendPage(response, 400, "Bad request", "<p>The sign-in request is missing or too large.</p>");
    }
    authorize(context, parseForm(query), false, response);
  });
  router.post("/authorize", [&context](const Request& request, Response& response) {
    // The form repeats the fields of the query, so it is held to the same limit.
    if (request.body.size() > kMaxQueryBytes) return sendPage(response, 400, "Bad request", "");
    authorize(context, parseForm(request.body), true, response);
  });
}

}  // namespace klaxo::devserver
