// The browser sign-in end to end: `klaxo run` with a bundle that calls
// KLXSignIn.authorize, the headless browser as $BROWSER, and the devserver's
// authorization and token endpoints; then the tokens signing a request.
#include <gtest/gtest.h>

#include "DevServerFixture.h"
#include "KlaxoRunFixture.h"

namespace klaxo::integration {
namespace {

class BrowserSignInEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.isRunning()); }

  nlohmann::json runSignIn(const std::string& redirect, int& status, std::string& output) {
    std::map<std::string, std::string> environment = {
        {"BROWSER", std::string(KLAXO_SOURCE_DIR) + "/scripts/headless-browser"},
        {"KLAXO_TEST_BROWSER_MODE_FILE", (klaxo.dataDirectory() / "browser-mode").string()},
    };
    if (!redirect.empty()) environment["KLAXO_TEST_REDIRECT"] = redirect;
    auto result = klaxo.run("browser-sign-in.js", server.baseUrl(), environment, std::chrono::seconds(90));
    status = result.status;
    output = result.output;
    auto at = result.output.rfind("RESULT ");
    if (at == std::string::npos) return nullptr;
    return nlohmann::json::parse(result.output.substr(at + 7, result.output.find('\n', at) - at - 7), nullptr, false);
  }

  void expectSignedInAndRefusals(const nlohmann::json& result, const std::string& output,
                                 const std::string& tamperedCode) {
    ASSERT_TRUE(result.is_object()) << output;
    EXPECT_TRUE(result["hasTokens"].get<bool>()) << output;
    EXPECT_EQ(result["tokens"]["tokenType"], "Bearer");
    EXPECT_EQ(result["tokens"]["scopes"], (nlohmann::json{"openid", "offline_access"}));
    EXPECT_TRUE(result["tokens"]["expiresAt"].is_number());
    EXPECT_EQ(result["session"], "user-1");
    EXPECT_TRUE(result["storedMatches"].get<bool>());
    EXPECT_TRUE(result["signedWithNewToken"].get<bool>()) << output;
    EXPECT_EQ(result["tampered"]["code"], tamperedCode);
    EXPECT_EQ(result["tampered"]["domain"], "klaxo.signin");
    EXPECT_EQ(result["replayed"]["code"], "E_SIGN_IN_TOKEN");
    EXPECT_EQ(result["replayed"]["error"], "invalid_grant");
    EXPECT_EQ(result["afterReplay"], 401);

    // The code was exchanged once per sign-in that got as far, each with a
    // verifier; the tokens and codes stay out of the core's log.
    std::size_t exchanges = 0;
    for (const auto& request : server.recordedRequests()) {
      if (request.path == "/token" && request.body.find("grant_type=authorization_code") != std::string::npos) {
        ++exchanges;
        EXPECT_NE(request.body.find("code_verifier="), std::string::npos);
      }
    }
    EXPECT_EQ(exchanges, 2u);  // the first sign-in and the replay; the tampered one never got a code through
    const auto logs = klaxo.logText();
    EXPECT_NE(logs.find("Sign-in finished with new tokens."), std::string::npos) << logs;
    EXPECT_EQ(logs.find(result["accessToken"].get<std::string>()), std::string::npos);
    EXPECT_EQ(logs.find("ac_"), std::string::npos);
  }

  DevServerFixture server;
  KlaxoRun klaxo;
};

TEST_F(BrowserSignInEndToEndTest, ALoopbackRedirectSignsInAndTamperedOrReplayedAnswersAreRefused) {
  int status = -1;
  std::string output;
  auto result = runSignIn("", status, output);
  EXPECT_EQ(status, 0) << output;
  expectSignedInAndRefusals(result, output, "E_SIGN_IN_CANCELLED");
  // The browser was answered by the listener, and nothing still listens; the
  // tampered way back got an error page while the sign-in kept waiting.
  EXPECT_NE(output.find("the page says: Signed in"), std::string::npos) << output;
  EXPECT_NE(output.find("→ 400"), std::string::npos) << output;
  EXPECT_NE(klaxo.logText().find("is not this sign-in's redirect"), std::string::npos);
}

TEST_F(BrowserSignInEndToEndTest, ThePrivateSchemeRedirectArrivesThroughKlaxoOpenUrl) {
  int status = -1;
  std::string output;
  auto result = runSignIn("com.tarvel.pembra:/oauthredirect", status, output);
  EXPECT_EQ(status, 0) << output;
  expectSignedInAndRefusals(result, output, "E_SIGN_IN_STATE");
  EXPECT_NE(output.find("handing com.tarvel.pembra:/oauthredirect to klaxo open-url"), std::string::npos) << output;
}

TEST_F(BrowserSignInEndToEndTest, OpenUrlWithoutARunningHostSaysSo) {
  auto result = klaxo.command({"open-url", "--control-socket", (klaxo.dataDirectory() / "none.sock").string(),
                               "com.tarvel.pembra:/oauthredirect?code=c&state=s"});
  EXPECT_EQ(result.status, 1) << result.output;
  EXPECT_NE(result.output.find("klaxo open-url:"), std::string::npos) << result.output;
  auto refused = klaxo.command({"open-url", std::string("bad\nurl")});
  EXPECT_EQ(refused.status, 2) << refused.output;
}

}  // namespace
}  // namespace klaxo::integration
