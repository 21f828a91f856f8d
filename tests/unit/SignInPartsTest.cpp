// The pieces of the browser sign-in on their own: the proof key, the
// authorization request, the redirect's judgement, the script's
// configuration and the server's answers.
#include <gtest/gtest.h>

#include "base/UrlEncoding.h"
#include "base/crypto/Base64.h"
#include "pembra/SignIn/AuthorizationRequest.h"
#include "pembra/SignIn/Pkce.h"
#include "pembra/SignIn/SignInConfiguration.h"
#include "pembra/SignIn/TokenExchange.h"
#include "platform/fake/ScriptedHttpClient.h"

namespace klaxo::signin {
namespace {

using platform::fake::makeHttpResponse;
using platform::fake::makeJsonResponse;

// Parameters are read back through parseQuery, so the tests compare decoded values and need not
// know how a value was escaped. Without a '?' find gives npos, and npos + 1 wraps to 0, so the
// whole text is parsed as the query.
std::map<std::string, std::string> queryOf(const std::string& url) {
  auto fields = parseQuery(url.substr(url.find('?') + 1), 64);
  EXPECT_TRUE(fields.has_value()) << url;
  std::map<std::string, std::string> map;
  // EXPECT_TRUE records a failure but does not stop, so the empty optional must be kept from being
  // dereferenced. The caller then compares against an empty map and fails as well.
  if (fields) {
    // emplace does not overwrite: if a name came twice, the first value would stay.
    for (auto& [name, value] : *fields) map.emplace(name, value);
  }
  return map;
}

TEST(ProofKeyTest, TheChallengeOfTheWellKnownExampleVerifier) {
  // The verifier and challenge of RFC 7636, appendix B.
  EXPECT_EQ(s256Challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// The values are random, so this checks their form, how the two halves of a key belong together,
// and that two calls do not return the same text.
TEST(ProofKeyTest, FreshKeysAreUnreservedTextsOfTheRightLengthAndDiffer) {
  auto first = makeProofKey();
  auto second = makeProofKey();
  // The results may be empty; the ASSERT ends the test before the lines below dereference them.
  ASSERT_TRUE(first && second);
  // RFC 7636: 43 to 128 characters of [A-Za-z0-9-._~].
  EXPECT_EQ(first->verifier.size(), 43u);
  // 43 characters is the lower end of the permitted range, and also what 32 bytes take in unpadded
  // Base64url: 256 bits at 6 bits per character, rounded up.
  EXPECT_EQ(first->verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~"),
            std::string::npos);
  // The server hashes the verifier it gets at the code exchange and compares it with the challenge
  // sent earlier, so a key whose halves do not match would make each sign-in fail.
  EXPECT_EQ(s256Challenge(first->verifier), first->challenge);
  EXPECT_NE(first->verifier, second->verifier);
  EXPECT_NE(makeState(), makeState());
}

TEST(ProofKeyTest, Base64UrlUsesTheUrlAlphabetWithoutPadding) {
  // The bits 11111011 11111111 11111110 regroup to the values 62, 63, 63, 62, the two places where
  // the URL alphabet differs: standard Base64 would give "+//+". The explicit length 3 builds the
  // text from exactly these bytes.
  EXPECT_EQ(crypto::base64UrlEncode(std::string("\xfb\xff\xfe", 3)), "-__-");
  // One byte fills two characters, 011000 (24, 'Y') and 010000 (16, 'Q'). Standard Base64 would
  // add "==", which would need escaping in a query.
  EXPECT_EQ(crypto::base64UrlEncode("a"), "YQ");
  EXPECT_EQ(crypto::base64UrlEncode(""), "");
}

TEST(AuthorizationRequestTest, TheUrlCarriesTheCodeFlowWithProofKeyAndState) {
  // The endpoint already has a query, so the request must continue it with '&' and not start a
  // second one with '?'. The values hold characters with a meaning in a URL: "st&te" left
  // unescaped would be read as state "st" and a further field "te".
  AuthorizationRequest request{.authorizationEndpoint = "https://id.example.com/authorize?tenant=a b",
                               .clientId = "client 1",
                               .redirectUrl = "http://127.0.0.1:50000/callback",
                               .scopes = {"openid", "offline_access"},
                               .additionalParameters = {{"login_hint", "ada@example.com"}},
                               .state = "st&te",
                               .codeChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"};
  const auto url = request.url();
  // The endpoint's own text is kept exactly as configured, the space in "a b" included; only the
  // parameters behind it are added.
  EXPECT_TRUE(url.starts_with("https://id.example.com/authorize?tenant=a b&response_type=code&")) << url;
  const std::map<std::string, std::string> expected = {
      {"tenant", "a b"},
      {"response_type", "code"},
      {"client_id", "client 1"},
      {"redirect_uri", "http://127.0.0.1:50000/callback"},
      {"scope", "openid offline_access"},
      {"state", "st&te"},
      {"code_challenge", "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"},
      {"code_challenge_method", "S256"},
      {"login_hint", "ada@example.com"},
  };
  // Comparing whole maps means that a missing parameter fails the test, and so does an additional
  // one with a new name. The two scopes must arrive as a single value joined by one space.
  EXPECT_EQ(queryOf(url), expected);
}

TEST(RedirectTargetTest, LoopbackAndPrivateSchemeFormsAreTheOnlyOnesTaken) {
  struct Case {
    const char* text;
    bool valid;
    // The defaults let a refused case give just its text; the other fields are not looked at for
    // it.
    RedirectTarget::Kind kind = RedirectTarget::Kind::Loopback;
    int port = 0;
    const char* path = "";
  };
  // A missing port and port 0 both read as 0, and a missing path becomes "/". The loopback form
  // takes the literal address only, not "localhost", not https, and not a host that merely begins
  // with 127.0.0.1. A port must be all digits and fit the range, so 80x and 99999 fail. A private
  // scheme needs a dotted name and a path right after the colon, so "myapp:" and the "//host" form
  // are refused.
  const Case cases[] = {
      {"http://127.0.0.1:8123/callback", true, RedirectTarget::Kind::Loopback, 8123, "/callback"},
      {"http://127.0.0.1/callback", true, RedirectTarget::Kind::Loopback, 0, "/callback"},
      {"http://127.0.0.1:0", true, RedirectTarget::Kind::Loopback, 0, "/"},
      {"com.tarvel.pembra:/oauthredirect", true, RedirectTarget::Kind::PrivateScheme, 0, "/oauthredirect"},
      {"http://localhost:8123/callback", false},
      {"https://127.0.0.1/callback", false},
      {"http://127.0.0.1:99999/callback", false},
      {"http://127.0.0.1:80x/callback", false},
      {"http://127.0.0.1.evil.example/callback", false},
      {"http://127.0.0.1/callback?x=1", false},
      {"myapp:/callback", false},
      {"com.tarvel.pembra://host/callback", false},
      {"com.tarvel.pembra:/a b", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto target = RedirectTarget::parse(c.text);
    // has_value must agree before anything else is compared; a mismatch ends the whole test, since
    // the next lines dereference the target.
    ASSERT_EQ(target.has_value(), c.valid) << c.text;
    if (!target) continue;
    EXPECT_EQ(target->kind, c.kind) << c.text;
    EXPECT_EQ(target->port, c.port) << c.text;
    EXPECT_EQ(target->path, c.path) << c.text;
  }
}

// Each case has the same expected target and the state "S1" and varies the redirect. The state is
// judged before a reported error, so an error that does not carry the right state ends as a
// mismatch and not as a denial by the user.
TEST(RedirectJudgementTest, OnlyTheExpectedPathAndStateGiveTheCode) {
  // Dereferenced without a check because the text is a fixed one of a form that parse takes.
  const auto loopback = *RedirectTarget::parse("http://127.0.0.1:50000/callback");
  struct Case {
    const char* name;
    std::string target;
    std::optional<std::string> code;  // the code, or none with errorCode
    long long errorCode = 0;
  };
  // Values are decoded before they are handed on: "c%2F1" gives "c/1", and the '+' signs in the
  // description become spaces. The state must match in full, so "S1x" fails although it begins
  // with "S1". A missing and an empty code are treated alike, as a malformed redirect.
  const std::vector<Case> cases = {
      {"the answer", "/callback?code=c%2F1&state=S1", "c/1"},
      {"a fragment is dropped", "/callback?state=S1&code=c1#x", "c1"},
      {"another path", "/other?code=c1&state=S1", std::nullopt, ErrorCode::SignInErrorWrongRedirect},
      {"no state", "/callback?code=c1", std::nullopt, ErrorCode::SignInErrorStateMismatch},
      {"a tampered state", "/callback?code=c1&state=S2", std::nullopt, ErrorCode::SignInErrorStateMismatch},
      {"a longer state", "/callback?code=c1&state=S1x", std::nullopt, ErrorCode::SignInErrorStateMismatch},
      {"an error without the state is not believed", "/callback?error=access_denied", std::nullopt,
       ErrorCode::SignInErrorStateMismatch},
      {"an error", "/callback?error=access_denied&error_description=User+said+no&state=S1", std::nullopt,
       ErrorCode::SignInErrorDenied},
      {"no code", "/callback?state=S1", std::nullopt, ErrorCode::SignInErrorMalformedRedirect},
      {"an empty code", "/callback?state=S1&code=", std::nullopt, ErrorCode::SignInErrorMalformedRedirect},
      {"a broken escape", "/callback?state=S1&code=%zz", std::nullopt, ErrorCode::SignInErrorMalformedRedirect},
      {"too many fields",
       "/callback?state=S1&code=c" + std::string(40, '&') +
           [] {
             // Adds &f0=1 to &f39=1 behind 40 bare ampersands. Code and state are both present and
             // right, so only the amount of fields can be the reason for the refusal.
             std::string many;
             for (int i = 0; i < 40; ++i) many += "&f" + std::to_string(i) + "=1";
             return many;
           }(),
       std::nullopt, ErrorCode::SignInErrorMalformedRedirect},
      {"a huge query", "/callback?state=S1&code=c&pad=" + std::string(9000, 'x'), std::nullopt,
       ErrorCode::SignInErrorMalformedRedirect},
  };
  for (const auto& c : cases) {
    auto judged = judgeRedirect(loopback, splitRequestTarget(c.target), "S1");
    if (c.code) {
      // The streamed text is evaluated only when the assertion fails. By then the result is known
      // not to be a string, so reading it as an Error is valid.
      ASSERT_TRUE(std::holds_alternative<std::string>(judged)) << c.name << ": " << std::get<Error>(judged).description;
      EXPECT_EQ(std::get<std::string>(judged), *c.code) << c.name;
    } else {
      ASSERT_TRUE(std::holds_alternative<Error>(judged)) << c.name;
      EXPECT_EQ(std::get<Error>(judged).code, c.errorCode) << c.name;
      EXPECT_EQ(std::get<Error>(judged).domain, ErrorDomain::SignIn) << c.name;
    }
  }
  // Index 7 is the case "an error". A case inserted before it shifts the index, and then this
  // check would look at another redirect.
  auto denied = judgeRedirect(loopback, splitRequestTarget(cases[7].target), "S1");
  // The provider's own error fields are passed on in decoded form, so the caller can tell why the
  // sign-in was denied.
  EXPECT_EQ(std::get<Error>(denied).userInfo,
            (nlohmann::json{{"error", "access_denied"}, {"error_description", "User said no"}}));

  const auto scheme = *RedirectTarget::parse("com.tarvel.pembra:/oauthredirect");
  // A private-scheme redirect arrives as a whole URL and not as an HTTP request target, so it is
  // split by its own function and then judged the same way. URL schemes ignore case, so the
  // mixed-case spelling must still match.
  auto delivered = splitRedirectUrl("COM.Tarvel.Pembra:/oauthredirect?code=c9&state=S1");
  ASSERT_TRUE(delivered);
  EXPECT_EQ(std::get<std::string>(judgeRedirect(scheme, *delivered, "S1")), "c9");
  // Scheme and state are right here and only the path differs, which is enough for a refusal.
  EXPECT_EQ(
      std::get<Error>(judgeRedirect(scheme, *splitRedirectUrl("com.tarvel.pembra:/elsewhere?code=c9&state=S1"), "S1"))
          .code,
      ErrorCode::SignInErrorWrongRedirect);
}

TEST(SignInConfigurationTest, AWellFormedConfigurationIsRead) {
  // Endpoints given directly need no issuer. The token endpoint shows that plain http is accepted
  // on the loopback address, while the next test refuses it for an issuer on another host.
  auto parsed = SignInConfiguration::fromScript({
      {"serviceConfiguration",
       {{"authorizationEndpoint", "https://id.example.com/authorize"}, {"tokenEndpoint", "http://127.0.0.1:9/token"}}},
      {"clientId", "fse_krizyl_u7"},
      {"redirectUrl", "com.tarvel.pembra:/oauthredirect"},
      {"scopes", {"openid", "profile"}},
      {"additionalParameters", {{"login_hint", "user-1"}}},
  });
  ASSERT_TRUE(std::holds_alternative<SignInConfiguration>(parsed)) << std::get<Error>(parsed).description;
  const auto& config = std::get<SignInConfiguration>(parsed);
  // endpoints is optional; it is filled here because the script supplied a service configuration.
  EXPECT_EQ(config.endpoints->tokenEndpoint, "http://127.0.0.1:9/token");
  EXPECT_EQ(config.redirect.kind, RedirectTarget::Kind::PrivateScheme);
  EXPECT_EQ(config.scopes, (std::vector<std::string>{"openid", "profile"}));
  EXPECT_EQ(config.additionalParameters.size(), 1u);
}

TEST(SignInConfigurationTest, BadConfigurationsAreRefusedWithTheFieldNamed) {
  // Complete and valid on its own, so that a refusal below comes from the one change a case makes.
  const nlohmann::json good = {
      {"issuer", "https://id.example.com"}, {"clientId", "c"}, {"redirectUrl", "http://127.0.0.1/callback"}};
  struct Case {
    const char* name;
    nlohmann::json change;  // merged into good; null values remove
    const char* mentions;
  };
  // Half a service configuration is refused even though the issuer from good is still there: it
  // does not fall back to discovery. "state" is reserved because the flow sets it itself, and a
  // script's value would break the check of the redirect. A scope with a space would turn into two
  // scopes once the list is joined.
  const std::vector<Case> cases = {
      {"no endpoints", {{"issuer", nullptr}}, "neither an issuer"},
      {"plain http issuer", {{"issuer", "http://id.example.com"}}, "issuer"},
      {"issuer not a text", {{"issuer", 7}}, "issuer"},
      {"half a service configuration",
       {{"serviceConfiguration", {{"authorizationEndpoint", "https://a.example/"}}}},
       "tokenEndpoint"},
      {"no client id", {{"clientId", nullptr}}, "clientId"},
      {"empty client id", {{"clientId", ""}}, "clientId"},
      {"a web redirect", {{"redirectUrl", "https://evil.example/callback"}}, "redirectUrl"},
      {"scopes not a list", {{"scopes", "openid"}}, "scopes"},
      {"a scope with a space", {{"scopes", {"open id"}}}, "scope"},
      {"too many scopes", {{"scopes", nlohmann::json(std::vector<std::string>(33, "s"))}}, "scopes"},
      {"a reserved parameter", {{"additionalParameters", {{"state", "mine"}}}}, "state"},
      {"a number parameter", {{"additionalParameters", {{"prompt", 1}}}}, "prompt"},
      {"a control character", {{"clientId", std::string("a\nb")}}, "clientId"},
  };
  for (const auto& c : cases) {
    // merge_patch changes its object in place, so each case works on a fresh copy and the changes
    // do not add up.
    auto config = good;
    config.merge_patch(c.change);
    auto parsed = SignInConfiguration::fromScript(config);
    ASSERT_TRUE(std::holds_alternative<Error>(parsed)) << c.name;
    const auto& error = std::get<Error>(parsed);
    EXPECT_EQ(error.code, ErrorCode::SignInErrorInvalidConfiguration) << c.name;
    // The description has to contain the field's name, since the code is the same for all these
    // faults and would not tell a script author what to correct.
    EXPECT_NE(error.description.find(c.mentions), std::string::npos) << c.name << ": " << error.description;
  }
  // The argument comes from a script and need not be an object at all; that gives an error too and
  // not an exception.
  EXPECT_TRUE(std::holds_alternative<Error>(SignInConfiguration::fromScript("config")));
}

TEST(SignInConfigurationTest, TheTimeoutSettingFallsBackToFiveMinutes) {
  EXPECT_EQ(timeoutFromSetting(std::nullopt), Seconds(300));
  EXPECT_EQ(timeoutFromSetting("42"), Seconds(42));
  // The setting must be a plain whole number of seconds within bounds. Zero, a negative number, an
  // exponent, a trailing unit and the too large 90000 are all handled like a missing setting and
  // not cut down to a usable part, so "12s" gives 300 and not 12.
  for (const auto* unreadable : {"", "0", "-5", "1e3", "90000", "12s"}) {
    EXPECT_EQ(timeoutFromSetting(std::string(unreadable)), Seconds(300)) << unreadable;
  }
}

TEST(TokenAnswerReadingTest, OnlyAJsonAnswerWithAnAccessTokenGivesTokens) {
  // The current time is passed in, so the expiry can be compared exactly: 1,800,000,000 + 3600
  // gives second 1,800,003,600.
  const auto now = platform::WallTime(std::chrono::seconds(1'800'000'000));
  auto good = readTokenAnswer(makeJsonResponse(200, R"({"access_token":"at","refresh_token":"rt","token_type":"Bearer",
      "expires_in":3600,"id_token":"idt","scope":"openid"})"),
                              now);
  ASSERT_TRUE(std::holds_alternative<SignInTokens>(good));
  const auto& tokens = std::get<SignInTokens>(good);
  EXPECT_EQ(tokens.token.accessToken, "at");
  EXPECT_EQ(tokens.idToken, "idt");
  EXPECT_EQ(tokens.token.accessTokenExpirationDate, now + std::chrono::seconds(3600));

  struct Case {
    const char* name;
    platform::HttpResult answer;
    long long code;
    std::optional<std::string> oauthError = std::nullopt;
  };
  // The kind of failure depends on how far the answer got. No connection is a network error, a
  // JSON body with an OAuth error is a refusal, and whatever else lacks a usable access token is a
  // bad token answer, whether the status was 200 or 502.
  const std::vector<Case> cases = {
      {"not JSON", makeHttpResponse(200, "<html>ok</html>"), ErrorCode::SignInErrorTokenAnswer},
      {"empty", makeHttpResponse(200, ""), ErrorCode::SignInErrorTokenAnswer},
      {"no access token", makeJsonResponse(200, R"({"token_type":"Bearer"})"), ErrorCode::SignInErrorTokenAnswer},
      {"access token not a text", makeJsonResponse(200, R"({"access_token":5})"), ErrorCode::SignInErrorTokenAnswer},
      {"a JSON list", makeJsonResponse(200, "[1]"), ErrorCode::SignInErrorTokenAnswer},
      {"too deep", makeJsonResponse(200, std::string(20, '[') + std::string(20, ']')),
       ErrorCode::SignInErrorTokenAnswer},
      {"a refused code", makeJsonResponse(400, R"({"error":"invalid_grant","error_description":"used"})"),
       ErrorCode::SignInErrorTokenRefused, "invalid_grant"},
      {"a proxy page", makeHttpResponse(502, "<html>bad gateway</html>"), ErrorCode::SignInErrorTokenAnswer},
      {"no connection", platform::TransportError{.kind = platform::TransportError::Kind::CannotConnect, .message = "refused"},
       ErrorCode::SignInErrorNetwork},
  };
  for (const auto& c : cases) {
    auto read = readTokenAnswer(c.answer, now);
    ASSERT_TRUE(std::holds_alternative<Error>(read)) << c.name;
    EXPECT_EQ(std::get<Error>(read).code, c.code) << c.name;
    // Only a refusal names an OAuth error, which must reach userInfo unchanged.
    if (c.oauthError) {
      EXPECT_EQ(std::get<Error>(read).userInfo.value("error", ""), *c.oauthError) << c.name;
    }
  }
}

TEST(TokenAnswerReadingTest, TheCodeExchangeSendsTheVerifierAndTheSameRedirect) {
  // The redirect text must equal the one in the authorization request, because the server compares
  // the two. The slash in "c/1" checks that the body is escaped.
  auto request = codeExchangeRequest("http://127.0.0.1:9/token", "client", "c/1", "verifier", "com.x.y:/cb");
  EXPECT_EQ(request.method, "POST");
  // Position 0 means the type must come first but may be followed by parameters such as a charset.
  // A missing header becomes "", where find gives npos and the check fails.
  EXPECT_EQ(request.header("Content-Type").value_or("").find("application/x-www-form-urlencoded"), 0u);
  // A form body has the syntax of a query, so a '?' in front lets queryOf read it.
  EXPECT_EQ(queryOf("?" + request.body), (std::map<std::string, std::string>{{"grant_type", "authorization_code"},
                                                                             {"code", "c/1"},
                                                                             {"redirect_uri", "com.x.y:/cb"},
                                                                             {"client_id", "client"},
                                                                             {"code_verifier", "verifier"}}));
}

TEST(DiscoveryTest, TheDocumentMustNameBothEndpointsOverAcceptableUrls) {
  // The issuer's trailing slash must not be doubled in front of the well-known path.
  EXPECT_EQ(discoveryRequest("https://id.example.com/").url, "https://id.example.com/.well-known/openid-configuration");
  auto found = readDiscoveryAnswer(makeJsonResponse(
      200, R"({"authorization_endpoint":"https://id.example.com/a","token_endpoint":"https://id.example.com/t"})"));
  ASSERT_TRUE(std::holds_alternative<ServiceConfiguration>(found));
  EXPECT_EQ(std::get<ServiceConfiguration>(found).tokenEndpoint, "https://id.example.com/t");
  // One body lacks the token endpoint, one has a plain http endpoint on a remote host, and one is
  // not JSON. A partly usable document is refused as a whole, under the same code.
  for (const auto* body :
       {R"({"authorization_endpoint":"https://id.example.com/a"})",
        R"({"authorization_endpoint":"http://id.example.com/a","token_endpoint":"https://x/t"})", "not json"}) {
    auto refused = readDiscoveryAnswer(makeJsonResponse(200, body));
    ASSERT_TRUE(std::holds_alternative<Error>(refused)) << body;
    EXPECT_EQ(std::get<Error>(refused).code, ErrorCode::SignInErrorDiscovery) << body;
  }
}

}  // namespace
}  // namespace klaxo::signin
