// The reference server's browser sign-in: the discovery document, the
// authorization endpoint and its page, and the authorization-code grant
// with PKCE, single-use codes and redirect matching.
#include <gtest/gtest.h>

#include "BlockingHttp.h"
#include "DevServerFixture.h"
#include "base/UrlEncoding.h"
#include "platform/linux/AsioScheduler.h"
#include "platform/linux/CurlHttpClient.h"

namespace klaxo::integration {
namespace {

using platform::HttpRequest;
using platform::HttpResponse;

// Drives the reference server's browser sign-in over real HTTP, with redirects answered as 302 so
// that the Location header can be read. A test builds the authorization fields, changes what it
// needs, and sends them with authorize() or as a posted form; queryOf() takes the code or error
// out of the redirect. exchange() then trades the code for tokens at the token endpoint, and the
// access token is tried on the session route. The challenge below belongs to the verifier, so a
// code asked for with one can be redeemed only with the other.
const std::string kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
// With S256 the challenge is the base64url form of the verifier's SHA-256, without padding. Change
// the verifier and this must be computed again, or each exchange that should succeed ends in
// invalid_grant.
const std::string kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
const std::string kLoopback = "http://127.0.0.1:51234/callback";

// Takes what follows the first "?". Without one, find() gives npos, and npos + 1 wraps to 0, so
// the whole text is parsed. A repeated name keeps its first value because emplace() does not
// overwrite. A query that cannot be parsed gives an empty map, on which at() throws and operator[]
// yields "".
std::map<std::string, std::string> queryOf(const std::string& url) {
  std::map<std::string, std::string> map;
  if (auto fields = parseQuery(url.substr(url.find('?') + 1), 64)) {
    for (auto& [name, value] : *fields) map.emplace(name, value);
  }
  return map;
}

class DevServerSignInTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test talks to port 0.
  void SetUp() override { ASSERT_TRUE(server.isRunning()); }

  HttpResponse send(HttpRequest request) {
    return sendAndWait(client, scheduler.backgroundQueue(platform::QueuePriority::Default), std::move(request));
  }
  static std::string query(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string text;
    for (const auto& [name, value] : fields) {
      // Only the value is escaped, so names must already be fit for a query. The separator goes
      // before each field but the first: "response_type=code&client_id=…". The same text serves as
      // a query string and as a form body.
      text += (text.empty() ? "" : "&") + name + "=" + percentEncode(value, UrlPart::QueryValue);
    }
    return text;
  }
  // login_hint must stay last: the sign-in page test removes it with pop_back() to get a request
  // without a hint.
  std::vector<std::pair<std::string, std::string>> authorizeFields(const std::string& redirect = kLoopback) {
    return {{"response_type", "code"},
            {"client_id", "fse_krizyl_u7"},
            {"redirect_uri", redirect},
            {"scope", "openid offline_access"},
            {"state", "s-1"},
            {"code_challenge", kChallenge},
            {"code_challenge_method", "S256"},
            {"login_hint", "user-1"}};
  }
  HttpResponse authorize(const std::vector<std::pair<std::string, std::string>>& fields) {
    return send({.url = server.url("/authorize?" + query(fields))});
  }
  // A code for user-1 at the loopback redirect.
  std::string code() {
    auto response = authorize(authorizeFields());
    // EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns one. If the redirect carries no code, at() below throws and the test fails
    // there.
    EXPECT_EQ(response.status, 302);
    return queryOf(response.header("Location").value_or("")).at("code");
  }
  // The defaults repeat what authorizeFields() sent, so a caller that passes one other value tests
  // just that mismatch.
  HttpResponse exchange(const std::string& code, const std::string& verifier = kVerifier,
                        const std::string& redirect = kLoopback) {
    HttpRequest request{.method = "POST", .url = server.tokenUrl()};
    request.addHeader("Content-Type", "application/x-www-form-urlencoded");
    request.body = query({{"grant_type", "authorization_code"},
                          {"code", code},
                          {"redirect_uri", redirect},
                          {"client_id", "fse_krizyl_u7"},
                          {"code_verifier", verifier}});
    return send(request);
  }
  static std::string oauthError(const HttpResponse& response) {
    // A JSON object without "error" gives "". A body that is not JSON parses to a discarded value,
    // on which value() throws, so such an answer also fails the test.
    return nlohmann::json::parse(response.body, nullptr, false).value("error", "");
  }

  // Members are destroyed in reverse order: the server goes first, then the client, and the
  // scheduler whose queue receives the answers goes last.
  platform::linux_adapter::AsioScheduler scheduler{1};
  platform::linux_adapter::CurlHttpClient client;
  DevServerFixture server;
};

TEST_F(DevServerSignInTest, TheDiscoveryDocumentNamesTheServersOwnEndpoints) {
  auto response = send({.url = server.url("/.well-known/openid-configuration")});
  ASSERT_EQ(response.status, 200);
  auto document = nlohmann::json::parse(response.body);
  EXPECT_EQ(document["authorization_endpoint"], server.url("/authorize"));
  EXPECT_EQ(document["token_endpoint"], server.tokenUrl());
  EXPECT_EQ(document["code_challenge_methods_supported"], nlohmann::json({"S256"}));
}

TEST_F(DevServerSignInTest, TheAuthorizationEndpointJudgesTheRequestBeforeSigningIn) {
  struct Case {
    const char* name;
    std::function<void(std::vector<std::pair<std::string, std::string>>&)> change;
    int status;
    std::string error;  // of the redirect; "" for a page or a code
  };
  // Makes a change that overwrites one field in place. A name that is not among the fields changes
  // nothing, so a misspelt one would leave the request valid.
  auto set = [](const char* name, const char* value) {
    return [=](std::vector<std::pair<std::string, std::string>>& fields) {
      for (auto& field : fields) {
        if (field.first == name) field.second = value;
      }
    };
  };
  // A wrong client or redirect is answered with a page, since there is no accepted address to send
  // the browser to. Once both are accepted, errors travel back through the redirect.
  const std::vector<Case> cases = {
      {"a known user's hint signs in at once", [](auto&) {}, 302, ""},
      {"the private-use redirect", set("redirect_uri", "com.tarvel.pembra:/oauthredirect"), 302, ""},
      {"another client is told on a page", set("client_id", "someone-else"), 400, ""},
      {"an unregistered redirect is told on a page", set("redirect_uri", "https://evil.example/cb"), 400, ""},
      {"a loopback redirect on localhost is unregistered", set("redirect_uri", "http://localhost:5/cb"), 400, ""},
      {"no proof key", set("code_challenge_method", "plain"), 302, "invalid_request"},
      {"another response type", set("response_type", "token"), 302, "unsupported_response_type"},
      {"no hint shows the page", set("login_hint", ""), 200, ""},
  };
  for (const auto& c : cases) {
    auto fields = authorizeFields();
    c.change(fields);
    auto response = authorize(fields);
    EXPECT_EQ(response.status, c.status) << c.name;
    // Pages end here: they must not carry a Location, and have no redirect to take apart.
    if (response.status != 302) {
      EXPECT_FALSE(response.header("Location").has_value()) << c.name;
      continue;
    }
    auto location = response.header("Location").value_or("");
    auto back = queryOf(location);
    // The state must come back with errors as well as with codes. operator[] gives "" for a
    // missing name, so that shows up as a mismatch and not as an exception.
    EXPECT_EQ(back["state"], "s-1") << c.name;
    if (c.error.empty()) {
      EXPECT_TRUE(back["code"].starts_with("ac_")) << c.name << location;
    } else {
      EXPECT_EQ(back["error"], c.error) << c.name;
    }
  }
  // This request leaves login_hint out altogether, where the case above sent it empty. The state
  // holds markup so that the page can be seen to escape it: "<s>" must appear as "&lt;s&gt;".
  auto page = authorize({{"response_type", "code"},
                         {"client_id", "fse_krizyl_u7"},
                         {"redirect_uri", kLoopback},
                         {"state", "<s>"},
                         {"code_challenge", kChallenge},
                         {"code_challenge_method", "S256"}});
  EXPECT_NE(page.body.find("<form method=\"post\" action=\"/authorize\">"), std::string::npos);
  EXPECT_NE(page.body.find("value=\"&lt;s&gt;\""), std::string::npos) << page.body;
}

TEST_F(DevServerSignInTest, TheSignInPageSignsInOrCancels) {
  auto form = [&](const std::string& user, const std::string& action) {
    auto fields = authorizeFields();
    // Drops login_hint, the last field, so that the user is named by user_id alone.
    fields.pop_back();
    fields.emplace_back("user_id", user);
    fields.emplace_back("action", action);
    HttpRequest request{.method = "POST", .url = server.url("/authorize")};
    request.addHeader("Content-Type", "application/x-www-form-urlencoded");
    request.body = query(fields);
    return send(request);
  };
  auto signedIn = form("user-1", "allow");
  EXPECT_EQ(signedIn.status, 302);
  // The code from the form must be as good as one from a hint, so it is redeemed too.
  EXPECT_EQ(exchange(queryOf(*signedIn.header("Location")).at("code")).status, 200);
  auto cancelled = form("user-1", "deny");
  EXPECT_EQ(queryOf(*cancelled.header("Location")).at("error"), "access_denied");
  auto unknown = form("nobody", "allow");
  // An unknown user gets a page again, not a redirect with an error, so another name can be tried.
  EXPECT_EQ(unknown.status, 200);
  EXPECT_NE(unknown.body.find("No such user"), std::string::npos);
}

TEST_F(DevServerSignInTest, ACodeIsExchangedOnceWithItsVerifierAndRedirect) {
  auto answer = exchange(code());
  ASSERT_EQ(answer.status, 200) << answer.body;
  auto tokens = nlohmann::json::parse(answer.body);
  EXPECT_EQ(tokens["scope"], "openid offline_access");
  EXPECT_EQ(tokens["token_type"], "Bearer");
  EXPECT_TRUE(tokens["id_token"].is_string());
  EXPECT_EQ(answer.header("Cache-Control"), "no-store");
  // The token is tried on the session route, since a well-formed answer alone does not show that
  // the server accepts it.
  HttpRequest session{.url = server.restBaseUrl() + "session"};
  session.addHeader("Authorization", "Bearer " + tokens["access_token"].get<std::string>());
  EXPECT_EQ(send(session).status, 200);

  struct Case {
    const char* name;
    std::function<HttpResponse()> attempt;
    const char* error;
  };
  // Each attempt is a function, so its code is requested only when its turn comes. The verifier of
  // 43 letters has the shortest length PKCE allows and fails for not matching; "short", with 5,
  // fails for its form and gets invalid_request instead.
  const std::vector<Case> cases = {
      {"another verifier", [&] { return exchange(code(), std::string(43, 'a')); }, "invalid_grant"},
      {"another redirect", [&] { return exchange(code(), kVerifier, "http://127.0.0.1:9/callback"); }, "invalid_grant"},
      {"an unknown code", [&] { return exchange("ac_unknown"); }, "invalid_grant"},
      {"a malformed verifier", [&] { return exchange(code(), "short"); }, "invalid_request"},
  };
  for (const auto& c : cases) {
    auto refused = c.attempt();
    EXPECT_EQ(refused.status, 400) << c.name;
    EXPECT_EQ(oauthError(refused), c.error) << c.name;
  }

  // A replayed code is refused and withdraws the tokens of its first use.
  auto fresh = code();
  // The first exchange has to succeed for the token below to exist; the replay of the same code
  // must come after it.
  auto first = nlohmann::json::parse(exchange(fresh).body);
  auto replay = exchange(fresh);
  EXPECT_EQ(oauthError(replay), "invalid_grant");
  HttpRequest withdrawn{.url = server.restBaseUrl() + "session"};
  withdrawn.addHeader("Authorization", "Bearer " + first["access_token"].get<std::string>());
  EXPECT_EQ(send(withdrawn).status, 401);
}

TEST_F(DevServerSignInTest, ACodeExpires) {
  // With a lifetime of 0 a code is still handed out, as code() expects its 302, but is already too
  // old when exchanged. The error is the same as for an unknown code.
  server.configure({{"codeLifetime", 0}});
  EXPECT_EQ(oauthError(exchange(code())), "invalid_grant");
}

}  // namespace
}  // namespace klaxo::integration
