/*
 * Starts the host as a separate process with a test script and checks three sources afterwards:
 * the script's RESULT line, the requests the local server recorded, and the preferences, keychain
 * and log left in the data directory. Tokens reach the script through an environment variable, and
 * their remaining lifetime selects whether a refresh takes place. Tests that remember their tokens
 * can then verify that none of them appears in the log. Several runs on one KlaxoRun share its
 * data directory, which is how a restart is simulated.
 */
#include <gtest/gtest.h>

#include "DevServerFixture.h"
#include "KlaxoRunFixture.h"

namespace klaxo::integration {
namespace {

// The JSON of the scenario's "RESULT ..." line.
nlohmann::json resultOf(const KlaxoRun::Result& run) {
  // The last match is taken, so earlier output containing the same word does not matter.
  auto at = run.output.rfind("RESULT ");
  // A run that printed no result yields JSON null.
  if (at == std::string::npos) return nullptr;
  auto end = run.output.find('\n', at);
  // "RESULT " has 7 characters. With at = 10 and end = 30, the text starts at 17 and is 13 long.
  // Without a final newline, end is npos and substr stops at the end of the output. Malformed JSON
  // gives a discarded value instead of an exception.
  return nlohmann::json::parse(run.output.substr(at + 7, end - at - 7), nullptr, false);
}

nlohmann::json tokensFrom(const IssuedTokens& issued) {
  return {{"accessToken", issued.accessToken}, {"refreshToken", issued.refreshToken}, {"expiresAt", issued.expiresAt}};
}

// The context the script gets back for tokens it handed over: the same
// tokens; the expiry went through whole seconds ("expires_in"), so it may
// move by up to a second.
void expectContextOf(const nlohmann::json& context, const IssuedTokens& issued) {
  // A fatal assertion leaves only this helper; the calling test goes on.
  ASSERT_TRUE(context.is_object()) << context;
  EXPECT_EQ(context["accessToken"], issued.accessToken);
  EXPECT_EQ(context["refreshToken"], issued.refreshToken);
  EXPECT_NEAR(context["expiresAt"].get<double>(), static_cast<double>(issued.expiresAt), 2000);
  // The count catches additional keys that the comparisons above would not notice.
  EXPECT_EQ(context.size(), 3u);
}

std::size_t countRequests(const std::vector<RecordedRequest>& requests, const std::string& method,
                          const std::string& path) {
  std::size_t count = 0;
  for (const auto& request : requests) {
    if (request.method == method && request.path == path) ++count;
  }
  return count;
}

// gtest creates a new fixture for each test, so the recorded requests and the remembered tokens
// start empty.
class BridgeEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.isRunning()); }

  KlaxoRun::Result getContext(KlaxoRun& klaxo, const std::optional<IssuedTokens>& issued) {
    std::map<std::string, std::string> environment;
    // Without tokens the variable stays unset, and the script has only what the data directory
    // already holds.
    if (issued) environment["KLAXO_TEST_TOKENS"] = tokensFrom(*issued).dump();
    return klaxo.run("get-context.js", server.baseUrl(), environment);
  }

  // Tokens of every run, to look for in the log files afterwards.
  void remember(const IssuedTokens& issued) {
    secrets.push_back(issued.accessToken);
    secrets.push_back(issued.refreshToken);
  }

  // A refresh that failed for a while: getAuthorizationContext rejects, the
  // user stays signed in and the log says why, without a token in it. Returns
  // the rejection for the caller's own checks.
  nlohmann::json expectTransientRejection(KlaxoRun& klaxo, const KlaxoRun::Result& run) {
    // The rejection is a result the script reports, so the process itself still exits with 0.
    EXPECT_EQ(run.status, 0) << run.output;
    auto rejection = resultOf(run)["rejection"];
    EXPECT_EQ(rejection["code"], "GET_AUTHENTICATION_CONTEXT_FAILED");
    EXPECT_EQ(rejection["message"], "Get authentication context failed. Token refresh failed!");
    EXPECT_EQ(klaxo.preferences()["UserID"], "user-1");
    EXPECT_NE(klaxo.logText().find("Transient error during token refresh."), std::string::npos);
    expectNoSecretsIn(klaxo.logText());
    return rejection;
  }

  void expectNoSecretsIn(const std::string& text) {
    // This covers only tokens remembered before the call. With none remembered, just the "Bearer"
    // check below is left.
    for (const auto& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << "a token reached the log";
    EXPECT_EQ(text.find("Bearer"), std::string::npos);
  }

  DevServerFixture server;
  std::vector<std::string> secrets;
};

TEST_F(BridgeEndToEndTest, ContextUpdatedWithAndWithoutASession) {
  KlaxoRun klaxo;
  auto run = klaxo.run("context-updated.js", server.baseUrl());
  ASSERT_EQ(run.status, 0) << run.output;
  auto result = resultOf(run);
  EXPECT_EQ(result["withSession"]["user"], "user-1");
  EXPECT_EQ(result["withSession"]["domains"], true);
  EXPECT_EQ(result["withSession"]["debug"], true);
  EXPECT_TRUE(result["withoutSession"]["user"].is_null());
  EXPECT_TRUE(result["withoutSession"]["tracking"].is_null());
  EXPECT_EQ(result["withoutSession"]["apiUrl"], server.baseUrl());
  EXPECT_EQ(result["withoutSession"]["debug"], false);
  // The location engine shut presence down: no current areas, stored empty.
  EXPECT_EQ(result["withoutSession"]["currentAoIs"], "");

  auto wrongType = result["wrongType"];
  EXPECT_EQ(wrongType["isError"], true);
  EXPECT_EQ(wrongType["code"], "CONTEXT_UPDATE_FAILED");
  EXPECT_EQ(wrongType["message"], "Context update failed");
  EXPECT_EQ(wrongType["domain"], "pembra");
  EXPECT_EQ(wrongType["nativeCode"], 73272);
  // JSON arrays compare in order, so the script must report the keys in exactly this sequence.
  EXPECT_EQ(wrongType["userInfoKeys"], (nlohmann::json{"ExceptionCallStackReturnAddresses", "ExceptionCallStackSymbols",
                                                       "ExceptionName", "ExceptionReason"}));
  EXPECT_NE(wrongType["userInfo"]["ExceptionReason"].get<std::string>().find("string"), std::string::npos);
  EXPECT_EQ(result["notAnObject"]["code"], "CONTEXT_UPDATE_FAILED");
  // Saved to the preferences file, which the next launch reads.
  EXPECT_EQ(klaxo.preferences()["API_URL"], server.baseUrl());
  // Looking for the key itself tells a removed user from one stored as empty or null.
  EXPECT_FALSE(klaxo.preferences().contains("UserID"));
}

// The three runs cover no session, a token that lasts long enough and one that does not. The
// lifetimes of 62 and 59 seconds lie on either side of the point where a refresh starts. The first
// two runs must send nothing, which also lets the third count its requests from zero.
TEST_F(BridgeEndToEndTest, GetAuthorizationContextRefreshesOnlyWhenTheTokenRunsOut) {
  {
    KlaxoRun klaxo;
    auto run = getContext(klaxo, std::nullopt);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(resultOf(run)["context"].is_null());
    EXPECT_TRUE(server.recordedRequests().empty());
  }
  {
    KlaxoRun klaxo;
    // 62 s at issue: the token set counts whole seconds, so a bit more than
    // 61 s remain when the call is made.
    auto issued = server.issueTokens("user-1", 62);
    remember(issued);
    auto run = getContext(klaxo, issued);
    ASSERT_EQ(run.status, 0) << run.output;
    expectContextOf(resultOf(run)["context"], issued);
    EXPECT_TRUE(server.recordedRequests().empty()) << "61 s left: nothing is sent";
    expectNoSecretsIn(klaxo.logText());
  }
  {
    KlaxoRun klaxo;
    auto issued = server.issueTokens("user-1", 59);
    remember(issued);
    auto run = getContext(klaxo, issued);
    ASSERT_EQ(run.status, 0) << run.output;
    auto context = resultOf(run)["context"];
    ASSERT_TRUE(context.is_object()) << run.output;
    EXPECT_NE(context["accessToken"], issued.accessToken);
    // The server issued this token during the run, so remember() could not have recorded it. It
    // has to be added before the log is searched.
    secrets.push_back(context["accessToken"].get<std::string>());
    auto requests = server.recordedRequests();
    // The order matters: the token is refreshed first, and the session is then fetched with the
    // new one.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/token");
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].path, "/v1/session");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer " + context["accessToken"].get<std::string>());
    EXPECT_FALSE(requests[1].header("X-Tarvel-Client")) << "the session refetch is sent read-only";
    EXPECT_NE(klaxo.logText().find("Refetching session to update about to expire or expired token."),
              std::string::npos);
    expectNoSecretsIn(klaxo.logText());
  }
}

// Contrasts two failures of the same refresh. A refusal resolves with a null context and clears
// the user and the keychain item, while a dropped connection rejects and keeps the user. The
// 30-second lifetime makes both runs attempt a refresh.
TEST_F(BridgeEndToEndTest, RefusedRefreshSignsOutAndNetworkFailureRejects) {
  server.configure({{"refuseRefresh", true}});
  {
    KlaxoRun klaxo;
    auto issued = server.issueTokens("user-1", 30);
    remember(issued);
    auto run = getContext(klaxo, issued);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(resultOf(run)["context"].is_null());
    EXPECT_FALSE(klaxo.preferences().contains("UserID"));
    EXPECT_FALSE(std::filesystem::exists(klaxo.dataDirectory() / "Keychain" / "Klaxo.item"));
    EXPECT_NE(klaxo.logText().find("Authorization error during token refresh, clearing state."), std::string::npos);
    expectNoSecretsIn(klaxo.logText());
  }
  // The refusal is switched off so that the second run meets only the dropped connection.
  server.configure({{"refuseRefresh", false}});
  server.injectFault({.path = "/token", .drop = true});
  {
    KlaxoRun klaxo;
    auto issued = server.issueTokens("user-1", 30);
    remember(issued);
    // A transient failure keeps the user signed in.
    expectTransientRejection(klaxo, getContext(klaxo, issued));
  }
}

// The body looks like an OAuth error, but the status is 503, so it must be handled as a passing
// outage and not as a refusal that signs the user out.
TEST_F(BridgeEndToEndTest, AnOutageOfTheTokenEndpointKeepsTheSignInAndRejectsWithItsAnswer) {
  const std::string outage = R"({"error":"temporarily_unavailable","error_description":"maintenance"})";
  server.injectFault({.path = "/token", .status = 503, .body = outage, .contentType = "application/json"});
  KlaxoRun klaxo;
  auto issued = server.issueTokens("user-1", 30);
  remember(issued);
  auto rejection = expectTransientRejection(klaxo, getContext(klaxo, issued));
  EXPECT_EQ(rejection["nativeCode"], 503);
  // The server's body is expected as the unchanged string, not as a parsed object.
  EXPECT_EQ(rejection["userInfo"]["data"], outage) << rejection;
  EXPECT_TRUE(std::filesystem::exists(klaxo.dataDirectory() / "Keychain" / "Klaxo.item"));
}

TEST_F(BridgeEndToEndTest, ConcurrentCallsRefreshOneAtATime) {
  KlaxoRun klaxo;
  // 20 seconds is short enough that either call alone would cause a refresh.
  auto issued = server.issueTokens("user-1", 20);
  remember(issued);
  auto run = klaxo.run("concurrent-context.js", server.baseUrl(), {{"KLAXO_TEST_TOKENS", tokensFrom(issued).dump()}});
  ASSERT_EQ(run.status, 0) << run.output;
  auto result = resultOf(run);
  // Both callers must end up with the same refreshed context.
  EXPECT_EQ(result["first"], result["second"]);
  auto requests = server.recordedRequests();
  // The second call waits at the gate and finds the token refreshed.
  EXPECT_EQ(countRequests(requests, "POST", "/token"), 1u);
  EXPECT_EQ(countRequests(requests, "GET", "/v1/session"), 1u);
}

TEST_F(BridgeEndToEndTest, AuthorizationIsRestoredFromTheKeychainInANewProcess) {
  KlaxoRun klaxo;
  auto issued = server.issueTokens("user-1", 3600);
  remember(issued);
  auto first = getContext(klaxo, issued);
  ASSERT_EQ(first.status, 0) << first.output;
  // No tokens are passed this time, so the context can come only from what the first process
  // stored.
  auto second = getContext(klaxo, std::nullopt);  // same data directory, no sign-in
  ASSERT_EQ(second.status, 0) << second.output;
  expectContextOf(resultOf(second)["context"], issued);
  auto keychainItem = klaxo.dataDirectory() / "Keychain" / "Klaxo.item";
  // The mask leaves only the permission bits, and equality demands exactly 0600: a bit for the
  // group or for others fails the test.
  EXPECT_EQ(std::filesystem::status(keychainItem).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(BridgeEndToEndTest, SignOutWithANullContext) {
  KlaxoRun klaxo;
  auto issued = server.issueTokens("user-1", 3600);
  auto run = klaxo.run("sign-out.js", server.baseUrl(), {{"KLAXO_TEST_TOKENS", tokensFrom(issued).dump()}});
  ASSERT_EQ(run.status, 0) << run.output;
  auto result = resultOf(run);
  // Shows that there was a session to end; otherwise the null values below would prove nothing.
  EXPECT_EQ(result["before"]["accessToken"], issued.accessToken);
  EXPECT_EQ(result["resolved"], true);
  EXPECT_TRUE(result["after"].is_null());
  EXPECT_TRUE(result["user"].is_null());
}

TEST_F(BridgeEndToEndTest, ScriptLogMessagesFollowTheBridgeLevel) {
  KlaxoRun klaxo;
  auto run = klaxo.run("log-levels.js", server.baseUrl());
  ASSERT_EQ(run.status, 0) << run.output;
  auto log = klaxo.logText();
  // Each pair holds a text and whether it must appear in the log. The "100%d" entry must come
  // through literally, which shows that script messages are not treated as format strings.
  const std::pair<const char*, bool> expectations[] = {
      {"debug before the level change", false},
      {"trace is no level", false},
      {"  info at 100%d\n", true},
      {"debug after VERBOSE", false},
      {"debug after DEBUG", true},
      {"warning below ERROR", false},
      {"error at ERROR", true},
  };
  for (const auto& [text, written] : expectations) {
    EXPECT_EQ(log.find(text) != std::string::npos, written) << text;
  }
}

// A person asks for debug lines when starting the host, without touching the
// script: the option or the environment variable adds them to whatever
// level the script sets; a name that is no level is a usage error.
TEST_F(BridgeEndToEndTest, APersonAsksForDebugLinesWithTheOptionOrTheEnvironment) {
  struct Case {
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    int status;
    bool debugWritten;
  };
  // In the third row the option and the variable disagree, and the option wins: "info" keeps the
  // debug line out despite "debug" in the environment. The last row expects exit status 2 for an
  // unknown name.
  const Case cases[] = {
      {{"--log-level", "debug"}, {}, 0, true},
      {{}, {{"KLAXO_LOG_LEVEL", "verbose"}}, 0, true},
      {{"--log-level", "info"}, {{"KLAXO_LOG_LEVEL", "debug"}}, 0, false},
      {{}, {{"KLAXO_LOG_LEVEL", "loud"}}, 2, false},
  };
  for (const auto& c : cases) {
    // A new KlaxoRun for each case keeps the log of one from being searched in the next.
    KlaxoRun klaxo;
    // The 60 seconds are spelled out only because the arguments come after the timeout in the
    // parameter list.
    auto run = klaxo.run("log-levels.js", server.baseUrl(), c.environment, std::chrono::seconds(60), c.arguments);
    EXPECT_EQ(run.status, c.status) << run.output;
    auto log = klaxo.logText();
    EXPECT_EQ(log.find("debug before the level change") != std::string::npos, c.debugWritten) << log;
    // The script's own ERROR level still keeps its warning out.
    EXPECT_EQ(log.find("warning below ERROR"), std::string::npos) << log;
  }
}

TEST_F(BridgeEndToEndTest, AuthorizationEventOnlyWhileListening) {
  KlaxoRun klaxo;
  auto issued = server.issueTokens("user-1", 30);
  remember(issued);
  auto run = klaxo.run("auth-event.js", server.baseUrl(), {{"KLAXO_TEST_TOKENS", tokensFrom(issued).dump()}});
  ASSERT_EQ(run.status, 0) << run.output;
  auto result = resultOf(run);
  // Must be fatal, since the next line reads the first element. Only one of the three refreshes
  // falls within the time the script listens.
  ASSERT_EQ(result["events"].size(), 1u);
  EXPECT_EQ(result["events"][0], result["refreshed"]);
  // Three refreshes happened; each was persisted.
  EXPECT_EQ(KlaxoRun::countOf(klaxo.logText(), "OAuth state changed. Persisting to keychain."), 3u);
  expectNoSecretsIn(klaxo.logText());
}

TEST_F(BridgeEndToEndTest, AppStateEventsAfterControlCommandsOnlyWhileListening) {
  KlaxoRun klaxo;
  auto run = klaxo.run("app-state.js", server.baseUrl());
  ASSERT_EQ(run.status, 0) << run.output;
  auto result = resultOf(run);
  EXPECT_EQ(result["initial"], "active");
  // The comparison is exact, so the later change to "inactive" must not add a third event.
  EXPECT_EQ(result["events"], (nlohmann::json{"background", "active"}));
  EXPECT_EQ(result["status"]["appState"], "inactive");
  EXPECT_EQ(result["status"]["scriptHost"]["running"], true);
  auto log = klaxo.logText();
  // One line for each direction: the final "inactive" state must not be logged as another move to
  // the background.
  EXPECT_EQ(KlaxoRun::countOf(log, "Application goes into background."), 1u);
  EXPECT_EQ(KlaxoRun::countOf(log, "Application goes into foreground."), 1u);
}

}  // namespace
}  // namespace klaxo::integration
