// The sign-in module as the script calls it, on virtual time: a test browser,
// loopback listeners without sockets, a scripted token endpoint and a flow
// manager standing in for the application delegate.
#include <gtest/gtest.h>

#include <set>

#include "LogCapture.h"
#include "base/UrlEncoding.h"
#include "env/FakeEnv.h"
#include "pembra/SignIn/Pkce.h"
#include "platform/Application.h"
#include "platform/Keychain.h"
#include "platform/fake/FakeSignInServices.h"
#include "platform/fake/ScriptedHttpClient.h"
#include "platform/script/ScriptBridge.h"

namespace klaxo::testing {
namespace {

using platform::fake::makeJsonResponse;

// The secret values differ from one another, so the log check can look for each by itself. The
// 3600 seconds come back in the first test as an absolute expiry time.
const char* kTokenAnswer =
    R"({"access_token":"at-secret","refresh_token":"rt-secret","token_type":"Bearer","expires_in":3600,
        "id_token":"id-secret","scope":"openid offline_access"})";

// Parses what follows the first question mark. Without one, npos + 1 wraps to zero and the whole
// text is parsed. Of a repeated name the first value is kept, because emplace does not overwrite.
// Text that parseQuery refuses gives an empty map, on which a later at() throws and fails the
// test.
std::map<std::string, std::string> queryOf(const std::string& text) {
  std::map<std::string, std::string> map;
  if (auto fields = parseQuery(text.substr(text.find('?') + 1), 64)) {
    for (auto& [name, value] : *fields) map.emplace(name, value);
  }
  return map;
}

// Drives the module through the bridge's messages alone: send() puts a call in, the bridge's
// callback collects the settling messages in replies, and the fakes play the browser, the loopback
// listener and the token endpoint in between.
class KLXSignInTest : public ::testing::Test {
 protected:
  // The fakes exist before this body runs, since members are initialized first. They are put into
  // the environment before the bridge is built and started, so that no call can meet an
  // environment without them.
  KLXSignInTest() {
    fake.env().httpClient = http;
    fake.env().browserLauncher = browser;
    fake.env().loopbackListeners = listeners;
    fake.env().application = application;
    bridge = std::make_shared<platform::ScriptBridge>(*fake.env().scheduler, fake.defaults(),
                                                      [this](const nlohmann::json& message) {
                                                        // Messages of other types are dropped here, so the
                                                        // size of replies is the number of calls that have
                                                        // settled.
                                                        const auto type = message.value("type", "");
                                                        if (type == "resolve" || type == "reject")
                                                          replies.push_back(message);
                                                      });
    bridge->start();
  }
  // The bridge is stopped while all members still exist. Its callback writes into replies, which
  // is declared after bridge and therefore destroyed before it.
  ~KLXSignInTest() override { bridge->stop(); }

  // Each call gets an id of its own. Pending work is run before returning, so a test can look at
  // the browser, the listener and the replies right after the call without waiting.
  void send(const std::string& method, nlohmann::json arguments) {
    bridge->handleMessage({{"type", "call"},
                           {"id", nextId++},
                           {"module", "KLXSignIn"},
                           {"method", method},
                           {"args", std::move(arguments)}});
    fake.runUntilIdle();
  }
  // Both endpoints are given outright, so no discovery request precedes the browser. The issuer
  // test builds its own arguments for that path.
  static nlohmann::json config(const std::string& redirect) {
    return {{"serviceConfiguration",
             {{"authorizationEndpoint", "https://id.example.com/authorize"},
              {"tokenEndpoint", "https://id.example.com/token"}}},
            {"clientId", "fse_krizyl_u7"},
            {"redirectUrl", redirect},
            {"scopes", {"openid", "offline_access"}}};
  }
  // The default redirect names no port. The flow fills in the one its listener got, as the first
  // test checks.
  void authorize(const std::string& redirect = "http://127.0.0.1/callback") { send("authorize", {config(redirect)}); }
  // Holds only while a single page has been opened. Tests that start several flows take the last
  // opened URL themselves. The empty map avoids calling back() on an empty vector, as a failed
  // EXPECT does not end the function.
  std::map<std::string, std::string> browserQuery() {
    auto opened = browser->openedUrls();
    EXPECT_EQ(opened.size(), 1u);
    return opened.empty() ? std::map<std::string, std::string>() : queryOf(opened.back());
  }
  // Not part of the constructor, because one test needs the application to have no flow manager.
  void useFlowManager() { application->setDelegate(flowManager); }
  // The one settling message so far.
  nlohmann::json settled() {
    // A failed EXPECT lets the test go on, so the empty case needs a value of its own: a null JSON
    // instead of front() on an empty vector.
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty() ? nlohmann::json() : replies.front();
  }
  std::size_t tokenRequests() const { return http->requestCount(); }

  // Declared first and so destroyed last, after the bridge that was built from its scheduler and
  // defaults.
  platform::fake::FakeEnv fake;
  std::shared_ptr<platform::fake::ScriptedHttpClient> http = std::make_shared<platform::fake::ScriptedHttpClient>();
  std::shared_ptr<platform::fake::RecordingBrowserLauncher> browser =
      std::make_shared<platform::fake::RecordingBrowserLauncher>();
  std::shared_ptr<platform::fake::ManualLoopbackListeners> listeners =
      std::make_shared<platform::fake::ManualLoopbackListeners>();
  std::shared_ptr<platform::BasicApplication> application = std::make_shared<platform::BasicApplication>();
  std::shared_ptr<platform::fake::TestFlowManagerDelegate> flowManager =
      std::make_shared<platform::fake::TestFlowManagerDelegate>();
  std::shared_ptr<platform::ScriptBridge> bridge;
  // In order of arrival. Tests with several rounds clear it between them so that the counts start
  // again at zero.
  std::vector<nlohmann::json> replies;
  int nextId = 1;
};

// The test acts as the browser: it reads the state from the opened URL and hands it back in the
// redirect. It then compares the token request with that same URL, as the two must agree on the
// redirect and on the PKCE pair.
TEST_F(KLXSignInTest, ALoopbackSignInExchangesTheCodeOnceAndResolvesWithTheTokens) {
  // Capturing starts before the flow does, so the search for secrets at the end covers its whole
  // log.
  LogCapture logs;
  authorize();
  const auto query = browserQuery();
  // The configuration had no port; 50000 is the one the test listeners handed out. The token
  // request further down must repeat this completed form, not the configured one.
  EXPECT_EQ(query.at("redirect_uri"), "http://127.0.0.1:50000/callback");
  EXPECT_EQ(query.at("code_challenge_method"), "S256");
  EXPECT_EQ(query.at("scope"), "openid offline_access");
  // The call stays open while the user is in the browser.
  EXPECT_TRUE(replies.empty());

  // The answer has to be queued before the redirect is delivered, since the redirect is what sets
  // off the token request.
  http->enqueue(makeJsonResponse(200, kTokenAnswer));
  // The state travels inside a query, so it is encoded again after queryOf has decoded it. A
  // reserved character would otherwise reach the flow changed and count as a wrong state.
  ASSERT_TRUE(listeners->deliverTarget("/callback?code=the-code&state=" +
                                       percentEncode(query.at("state"), UrlPart::QueryValue)));
  fake.runUntilIdle();

  ASSERT_EQ(http->requestCount(), 1u);
  const auto request = http->requests().front();
  EXPECT_EQ(request.url, "https://id.example.com/token");
  // The body is form-encoded and has no question mark of its own in front. Adding one makes
  // queryOf take the body from its first character.
  const auto form = queryOf("?" + request.body);
  EXPECT_EQ(form.at("grant_type"), "authorization_code");
  EXPECT_EQ(form.at("code"), "the-code");
  EXPECT_EQ(form.at("redirect_uri"), query.at("redirect_uri"));
  // The browser URL shows only the challenge, the token request only the verifier. Hashing the
  // verifier again must give the challenge, or a server that checks PKCE would refuse the code.
  EXPECT_EQ(signin::s256Challenge(form.at("code_verifier")), query.at("code_challenge"));

  const auto reply = settled();
  ASSERT_EQ(reply["type"], "resolve") << reply.dump();
  // The lifetime becomes a point in time in milliseconds since the epoch: a clock at 1000 s would
  // give (1000 + 3600) * 1000 = 4600000. The virtual clock stands still here, so the value can be
  // compared exactly.
  const auto expiresAt = std::chrono::duration_cast<std::chrono::milliseconds>(
                             (fake.clock().now() + std::chrono::seconds(3600)).time_since_epoch())
                             .count();
  // The whole object is compared, so an additional key fails as well as a wrong one. The scope
  // appears twice, as the server's string and split at the space into a list.
  EXPECT_EQ(reply["value"], (nlohmann::json{{"accessToken", "at-secret"},
                                            {"refreshToken", "rt-secret"},
                                            {"expiresAt", expiresAt},
                                            {"tokenType", "Bearer"},
                                            {"idToken", "id-secret"},
                                            {"scope", "openid offline_access"},
                                            {"scopes", {"openid", "offline_access"}}}));
  EXPECT_FALSE(listeners->isOpen());
  EXPECT_EQ(listeners->answer()->status, 200);
  EXPECT_NE(listeners->answer()->html.find("close this window"), std::string::npos);
  // Secrets stay out of the log.
  const auto text = logs.text();
  // Shows first that the flow was logged at all. On an empty log the searches below would pass
  // without proving anything.
  EXPECT_NE(text.find("Sign-in finished"), std::string::npos) << text;
  // The verifier and the state are made anew by the flow, so they are taken from what it sent
  // instead of being written out here.
  for (const auto& secret : {std::string("at-secret"), std::string("rt-secret"), std::string("id-secret"),
                             std::string("the-code"), form.at("code_verifier"), query.at("state")}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  // The listener is closed once the flow has ended.
  EXPECT_FALSE(listeners->deliverTarget("/callback?code=the-code&state=x"));
}

TEST_F(KLXSignInTest, ThePrivateSchemeRedirectArrivesThroughTheFlowManager) {
  // Has to come before authorize(): a private-scheme redirect is rejected at the start when no
  // manager is there to receive it.
  useFlowManager();
  authorize("com.tarvel.pembra:/oauthredirect");
  // This redirect comes back through the application, so no loopback port is opened for it.
  EXPECT_EQ(listeners->listenCount(), 0u);
  const auto query = browserQuery();
  EXPECT_EQ(query.at("redirect_uri"), "com.tarvel.pembra:/oauthredirect");
  // Another application's URL is not taken.
  EXPECT_FALSE(
      flowManager->openURL(*application, "org.example.other:/oauthredirect?code=c&state=" + query.at("state")));
  http->enqueue(makeJsonResponse(200, kTokenAnswer));
  EXPECT_TRUE(flowManager->openURL(*application, "com.tarvel.pembra:/oauthredirect?code=c1&state=" +
                                                     percentEncode(query.at("state"), UrlPart::QueryValue)));
  fake.runUntilIdle();
  EXPECT_EQ(settled()["type"], "resolve");
  // Unlike the loopback redirect, this one is sent on exactly as configured.
  EXPECT_EQ(queryOf("?" + http->requests().front().body).at("redirect_uri"), "com.tarvel.pembra:/oauthredirect");
  // The flow is gone from the manager: a replayed URL opens nothing.
  EXPECT_EQ(flowManager->authorizationFlowManagerDelegate(), nullptr);
  EXPECT_FALSE(flowManager->openURL(*application, "com.tarvel.pembra:/oauthredirect?code=c1&state=x"));
  // Still the one exchange from before, so the replay did not reach the token endpoint.
  EXPECT_EQ(http->requestCount(), 1u);
}

// All cases go to one and the same running flow, one after another. After each, three things must
// be unchanged: no reply, no token request, and a listener that still takes requests. Only then
// can the real redirect at the end succeed.
TEST_F(KLXSignInTest, RequestsThatAreNotTheRedirectGetAnErrorPageAndTheSignInKeepsWaiting) {
  struct Case {
    const char* name;
    std::string target;  // "STATE" stands for the flow's state
    int status;
    // Filled only by cases that a plain GET target cannot express: a request with a read problem,
    // or one with another method.
    platform::LoopbackRequest request = {};
  };
  // A wrong path or method gets 404. A GET for the redirect's path with a wrong, missing or
  // unreadable query gets 400, and so does a request that could not be read at all. In the
  // malformed query, %G1 is no valid escape because G is not a hex digit.
  const std::vector<Case> cases = {
      {"a tampered state", "/callback?code=c&state=tampered", 400},
      {"no state", "/callback?code=c", 400},
      {"another path", "/favicon.ico", 404},
      {"another path with the state", "/elsewhere?code=c&state=STATE", 404},
      {"a malformed query", "/callback?code=%G1&state=STATE", 400},
      {"a huge query", "/callback?state=STATE&code=" + std::string(10000, 'c'), 400},
      {"an unreadable request", "", 400, {.problem = "the request is too large"}},
      {"another method", "", 404, {.method = "POST", .target = "/callback?code=c&state=STATE"}},
  };
  authorize();
  const auto state = percentEncode(browserQuery().at("state"), UrlPart::QueryValue);
  // Replaces the first STATE, five characters long, and returns other targets unchanged. The
  // search minds the case, so the parameter name "state" is not hit.
  auto withState = [&state](std::string target) {
    if (auto at = target.find("STATE"); at != std::string::npos) target.replace(at, 5, state);
    return target;
  };
  for (const auto& c : cases) {
    auto request = c.request;
    // Builds the GET only if the case brought nothing of its own. The unreadable request also has
    // an empty method, so its problem must be checked too, or it would be turned into an ordinary
    // GET.
    if (!request.problem && request.method.empty()) request = {.method = "GET", .target = c.target};
    request.target = withState(request.target);
    ASSERT_TRUE(listeners->deliver(request)) << c.name;
    fake.runUntilIdle();
    EXPECT_TRUE(replies.empty()) << c.name;
    EXPECT_EQ(http->requestCount(), 0u) << c.name;
    EXPECT_TRUE(listeners->isOpen()) << c.name;
    ASSERT_TRUE(listeners->answer()) << c.name;
    EXPECT_EQ(listeners->answer()->status, c.status) << c.name;
  }
  // The browser's own request still finishes the sign-in.
  http->enqueue(makeJsonResponse(200, kTokenAnswer));
  ASSERT_TRUE(listeners->deliverTarget(withState("/callback?code=the-code&state=STATE")));
  fake.runUntilIdle();
  EXPECT_EQ(settled()["type"], "resolve");
  EXPECT_EQ(http->requestCount(), 1u);
  EXPECT_FALSE(listeners->isOpen());
  EXPECT_EQ(listeners->answer()->status, 200);
}

TEST_F(KLXSignInTest, AnErrorRedirectCarriesTheServersCodeAndDescription) {
  authorize();
  const auto state = percentEncode(browserQuery().at("state"), UrlPart::QueryValue);
  // In a query a plus sign stands for a space, so the description is expected back as "The user
  // declined".
  listeners->deliverTarget("/callback?error=access_denied&error_description=The+user+declined&state=" + state);
  fake.runUntilIdle();
  const auto reply = settled();
  EXPECT_EQ(reply["code"], "E_SIGN_IN_DENIED");
  EXPECT_EQ(reply["error"]["userInfo"]["error"], "access_denied");
  EXPECT_EQ(reply["error"]["userInfo"]["error_description"], "The user declined");
}

// Every round runs a complete flow up to the token answer. The next authorize() can start only
// because the failed exchange ended the flow before it.
TEST_F(KLXSignInTest, UnusableTokenAnswersRejectAndStoreNothing) {
  struct Case {
    const char* name;
    platform::HttpResponse answer;
    const char* errorCode;  // the OAuth error in user info, if any
  };
  const std::vector<Case> cases = {
      {"not JSON", platform::fake::makeHttpResponse(200, "<html>signed in</html>"), nullptr},
      {"no access token", makeJsonResponse(200, R"({"refresh_token":"rt"})"), nullptr},
      {"a replayed code", makeJsonResponse(400, R"({"error":"invalid_grant"})"), "invalid_grant"},
  };
  for (const auto& c : cases) {
    replies.clear();
    authorize();
    // Opened URLs add up over the rounds, so the last one belongs to this flow. browserQuery()
    // would fail from the second round on, since it expects a single URL.
    const auto state = percentEncode(queryOf(browser->openedUrls().back()).at("state"), UrlPart::QueryValue);
    http->enqueue(c.answer);
    listeners->deliverTarget("/callback?code=c&state=" + state);
    fake.runUntilIdle();
    ASSERT_EQ(replies.size(), 1u) << c.name;
    EXPECT_EQ(replies[0]["code"], "E_SIGN_IN_TOKEN") << c.name;
    if (c.errorCode) {
      EXPECT_EQ(replies[0]["error"]["userInfo"]["error"], c.errorCode) << c.name;
    }
    // The user sees the failure in the browser too: the redirect is answered after the exchange,
    // not as soon as the code arrives.
    EXPECT_EQ(listeners->answer()->status, 400) << c.name;
    EXPECT_FALSE(listeners->isOpen()) << c.name;
  }
  EXPECT_FALSE(fake.env().keychain->read("Klaxo").has_value());
}

TEST_F(KLXSignInTest, TheFlowTimesOutOnVirtualTime) {
  authorize();
  // The two steps enclose the limit: at 299 the flow is still open, at 301 it has ended.
  fake.advance(299);
  EXPECT_TRUE(replies.empty());
  EXPECT_TRUE(listeners->isOpen());
  fake.advance(2);
  EXPECT_EQ(settled()["code"], "E_SIGN_IN_TIMEOUT");
  EXPECT_FALSE(listeners->isOpen());
  EXPECT_FALSE(listeners->deliverTarget("/callback?code=c&state=s"));
}

TEST_F(KLXSignInTest, CancelEndsTheRunningFlowAndASecondAuthorizeIsRefusedMeanwhile) {
  useFlowManager();
  // The first call starts the flow and the second is refused. The single reply below is therefore
  // the second call's, while the first is still waiting.
  authorize();
  authorize();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["code"], "E_SIGN_IN_IN_PROGRESS");
  EXPECT_EQ(browser->openedUrls().size(), 1u);
  // A loopback flow is entered in the manager as well, and the refused call has not pushed it out.
  EXPECT_NE(flowManager->authorizationFlowManagerDelegate(), nullptr);

  send("cancel", nlohmann::json::array());
  // The refusal from before plus two new messages, which is why the loop below starts at index 1.
  ASSERT_EQ(replies.size(), 3u);
  // The authorize's rejection and cancel's own answer, in either order.
  std::set<std::string> answers;
  // A rejection is represented by its code. A resolved call has no code, so value() falls back to
  // its dumped result, here "true".
  for (std::size_t i = 1; i < 3; ++i) answers.insert(replies[i].value("code", replies[i]["value"].dump()));
  EXPECT_EQ(answers, (std::set<std::string>{"E_SIGN_IN_CANCELLED", "true"}));
  EXPECT_FALSE(listeners->isOpen());
  EXPECT_EQ(flowManager->authorizationFlowManagerDelegate(), nullptr);

  replies.clear();
  send("cancel", nlohmann::json::array());
  // With no flow left to end, cancel still resolves, but with false.
  EXPECT_EQ(settled()["value"], false);
  // A new flow may start now.
  replies.clear();
  authorize();
  EXPECT_TRUE(replies.empty());
  // One page from the first flow and one from this flow. The refused call opened none.
  EXPECT_EQ(browser->openedUrls().size(), 2u);
}

// The last table case needs no arranging, because this fixture starts without a flow manager.
TEST_F(KLXSignInTest, WhatCannotStartRejectsAtOnceAndLeavesNothingOpen) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string redirect;
    const char* code;
  };
  const std::vector<Case> cases = {
      {"no browser",
       [this] {
         browser->failWith(Error{.domain = ErrorDomain::SignIn,
                                 .code = ErrorCode::SignInErrorBrowserUnavailable,
                                 .description = "xdg-open: No such file or directory"});
       },
       "http://127.0.0.1/callback", "E_SIGN_IN_BROWSER"},
      {"no port",
       [this] {
         listeners->failWith(Error{.domain = ErrorDomain::SignIn, .code = ErrorCode::SignInErrorListenerUnavailable});
       },
       "http://127.0.0.1:8123/callback", "E_SIGN_IN_LISTENER"},
      {"no flow manager for the private scheme", [] {}, "com.tarvel.pembra:/oauthredirect",
       "E_SIGN_IN_NO_FLOW_MANAGER"},
  };
  for (const auto& c : cases) {
    replies.clear();
    // Both failures are cleared before arrange() sets its own. The browser failure of the first
    // case would otherwise last into the next ones and hide their codes.
    browser->failWith(std::nullopt);
    listeners->failWith(std::nullopt);
    c.arrange();
    authorize(c.redirect);
    ASSERT_EQ(replies.size(), 1u) << c.name;
    EXPECT_EQ(replies[0]["code"], c.code) << c.name;
    // This matters most when the browser fails: its URL already contains the listener's port, so
    // listening comes first and has to be undone.
    EXPECT_FALSE(listeners->isOpen()) << c.name;
  }
  replies.clear();
  // A client id alone names neither endpoints nor an issuer nor a redirect, so the configuration
  // itself is refused.
  send("authorize", {{{"clientId", "c"}}});
  EXPECT_EQ(settled()["code"], "E_SIGN_IN_CONFIGURATION");
}

TEST_F(KLXSignInTest, AnIssuerIsLookedUpInItsDiscoveryDocumentFirst) {
  // Queued before the call, because the lookup goes out while send() is still running the pending
  // work.
  http->enqueue(makeJsonResponse(
      200,
      R"({"authorization_endpoint":"https://id.example.com/auth","token_endpoint":"https://id.example.com/tok"})"));
  send("authorize",
       {{{"issuer", "https://id.example.com"}, {"clientId", "c"}, {"redirectUrl", "http://127.0.0.1/callback"}}});
  ASSERT_EQ(http->requestCount(), 1u);
  EXPECT_EQ(http->requests()[0].url, "https://id.example.com/.well-known/openid-configuration");
  ASSERT_EQ(browser->openedUrls().size(), 1u);
  // The path is the one from the discovery document; the issuer on its own could not have supplied
  // it.
  EXPECT_TRUE(browser->openedUrls()[0].starts_with("https://id.example.com/auth?")) << browser->openedUrls()[0];
  http->enqueue(makeJsonResponse(200, kTokenAnswer));
  listeners->deliverTarget("/callback?code=c&state=" +
                           percentEncode(queryOf(browser->openedUrls()[0]).at("state"), UrlPart::QueryValue));
  fake.runUntilIdle();
  EXPECT_EQ(http->requests()[1].url, "https://id.example.com/tok");
  EXPECT_EQ(settled()["type"], "resolve");
}

}  // namespace
}  // namespace klaxo::testing
