/*
 * Drives the application delegate through launch, lifecycle changes, opened URLs and pushes over a
 * fake environment. The launch tests put keychain accesses and shell steps into one list, so a
 * single comparison fixes their order. The lifecycle tests take a table of starting states and
 * compare the log and the engine afterwards. The authorization, the REST client and the engine are
 * reached through static calls, so tests set up the state they depend on before the reaction. Work
 * may be queued, so results are checked after the fake environment has run until idle.
 */
#include <gtest/gtest.h>

#include "AppDelegateFixture.h"
#include "base/Time.h"
#include "pembra/Rest/OAuth/Authorization.h"
#include "pembra/Rest/RestClient.h"
#include "pembra/SharedEngine.h"
#include "platform/Keychain.h"

namespace klaxo::testing {
namespace {

using platform::BackgroundFetchResult;

// A keychain that records reads and writes of its items into steps.
class RecordingKeychain : public platform::Keychain {
 public:
  // The list is held by reference, so its owner, the shell, has to outlive the reads and writes
  // made through this keychain.
  RecordingKeychain(std::shared_ptr<platform::Keychain> inner, std::vector<std::string>& steps)
      : inner_(std::move(inner)), steps_(steps) {}
  // Can append although it is const, because steps_ is a reference and constness does not reach
  // the list behind it.
  std::optional<std::string> read(const std::string& item) const override {
    steps_.push_back("keychain read " + item);
    return inner_->read(item);
  }
  bool write(const std::string& item, const std::string& data) override {
    // Recorded before the inner call, so a write that fails counts as an attempt too.
    steps_.push_back("keychain write " + item);
    return inner_->write(item, data);
  }
  // Passed on without a step: a removal does not show up in the expected step lists.
  bool remove(const std::string& item) override { return inner_->remove(item); }

 private:
  std::shared_ptr<platform::Keychain> inner_;
  std::vector<std::string>& steps_;
};

class AppDelegateLaunchTest : public AppDelegateTest {
 protected:
  AppDelegateLaunchTest() {
    // The argument is evaluated before the assignment, so the recorder wraps the keychain that was
    // there before and not itself. Sharing shell.steps is what lets a keychain read appear between
    // two shell steps.
    fake.env().keychain = std::make_shared<RecordingKeychain>(fake.env().keychain, shell.steps);
  }
  // Keeps an authorization with the given tokens, as a previous run left it.
  void storeAuthorization(const std::string& accessToken, std::optional<std::string> refreshToken) {
    TokenResponse tokens;
    tokens.accessToken = accessToken;
    tokens.refreshToken = std::move(refreshToken);
    // An hour ahead of the fake clock, so the stored token has not expired and its lifetime cannot
    // be mistaken for the one minute that a replacement gets.
    tokens.accessTokenExpirationDate = fake.env().clock->now() + std::chrono::hours(1);
    auto state = std::make_shared<AuthState>(
        fake.env(), ServiceConfiguration{"https://acme.example/api/token", "https://acme.example/api/token"},
        OAuth2Utils::kClientId, OAuth2Utils::kRedirectUri, std::nullopt, nlohmann::json::object(), tokens);
    // A failed ASSERT leaves only this helper, not the test that called it, so the test would go
    // on without a stored authorization.
    ASSERT_TRUE(Authorization(state).saveToKeychain(*fake.env().keychain, OAuth2Utils::kKeychainItem));
    // Drops the write that saving just recorded. Without this, the tests that count keychain
    // writes would find one too many.
    shell.steps.clear();
  }
  // Passes a single launch option, which the order test finds again in launchArguments().
  void launch() { EXPECT_TRUE(delegate->willFinishLaunchingWithOptions(*application, {{"LaunchAgent"}})); }
};

// What each launch step finds done when it runs shows the order of the
// steps that are the core's own (authorization, REST client, notifications).
TEST_F(AppDelegateLaunchTest, LaunchRunsItsStepsInOrder) {
  storeAuthorization("A", std::string("R"));
  launch();
  // The comparison is exact, so one more keychain access would fail it as well. The single read is
  // the trace of restoring the authorization; there is no write because both tokens are present.
  EXPECT_EQ(shell.steps, (std::vector<std::string>{"logging Logs 2", "keychain read Klaxo", "crash reporting",
                                                   "plug-in MacPlugin.bundle MacPlugin.MacPlugin",
                                                   "script host main.jsbundle pembra", "window"}));
  EXPECT_TRUE(OAuth2Utils::getAuthorization());
  EXPECT_TRUE(RestClient::shared());
  EXPECT_TRUE(module->isMonitoring());
  EXPECT_EQ(notifications->delegate(), module);
  // One native delegate is registered with the module; the next test uses this same count to tell
  // whether the receiver is in place.
  EXPECT_EQ(module->nativeDelegateCount(), 1u);
  EXPECT_EQ(delegate->macPlugin(), shell.plugin);
  EXPECT_EQ(delegate->launchArguments(), std::vector<std::string>{"LaunchAgent"});
  EXPECT_FALSE(SharedEngine::existing()) << "the engine waits for first use";
}

// The steps run in the order the later ones rely on: each shell step sees
// the core's steps before it done and the ones after it not yet.
TEST_F(AppDelegateLaunchTest, EachStepFindsTheStepsBeforeItDone) {
  storeAuthorization("A", std::string("R"));
  // The state of the core's steps at the moment one shell step begins.
  struct Snapshot {
    bool authorization, restClient, monitoring, receiver;
  };
  std::vector<Snapshot> seen;
  // Calls snap before handing each step to the recording base class, so a snapshot shows what was
  // done before the step. The script host and window steps are not overridden and take no
  // snapshot.
  class SnapshottingShell : public RecordingShell {
   public:
    // Has to be set before launch: calling an empty std::function throws std::bad_function_call.
    std::function<void()> snap;
    void setUpLogging(const std::filesystem::path& d, std::size_t n) override {
      // The comma operator finishes snap() before the base call starts.
      snap(), RecordingShell::setUpLogging(d, n);
    }
    void registerCrashReportingModules() override { snap(), RecordingShell::registerCrashReportingModules(); }
    std::shared_ptr<platform::DesktopPlugin> loadDesktopPlugin(const std::string& b, const std::string& c) override {
      snap();
      return RecordingShell::loadDesktopPlugin(b, c);
    }
  } snapshotting;
  // Captures by reference, so seen and the fixture have to be alive whenever a step runs.
  snapshotting.snap = [&] {
    seen.push_back({OAuth2Utils::getAuthorization() != nullptr, RestClient::shared() != nullptr, module->isMonitoring(),
                    module->nativeDelegateCount() == 1});
  };
  // The fixture's own delegate is tied to the plain shell, so a second one is built over the
  // snapshotting shell. It shares the fixture's module, which is the one the snapshots look at.
  auto launching = std::make_shared<AppDelegate>(fake.env(), snapshotting, *module);
  launching->willFinishLaunchingWithOptions(*application, {});
  // One snapshot each for logging, crash reporting and the plug-in. ASSERT stops here on another
  // count, since the indexes below would otherwise run past the end.
  ASSERT_EQ(seen.size(), 3u);
  // Logging comes first of all.
  EXPECT_FALSE(seen[0].authorization || seen[0].restClient || seen[0].monitoring || seen[0].receiver);
  // The crash reporter comes after the authorization, the client and the monitoring, before the receiver.
  EXPECT_TRUE(seen[1].authorization && seen[1].restClient && seen[1].monitoring);
  EXPECT_FALSE(seen[1].receiver);
  // The plug-in comes after the receiver.
  EXPECT_TRUE(seen[2].receiver);
}

// A stored access token without a refresh token is replaced by one that
// refreshes with the access token within a minute; anything else stays.
TEST_F(AppDelegateLaunchTest, RestoreReplacesAnAccessTokenWithoutRefreshTokenOnce) {
  storeAuthorization("A", std::nullopt);
  launch();
  auto authorization = OAuth2Utils::getAuthorization();
  ASSERT_TRUE(authorization);
  auto tokens = authorization->authState()->lastTokenResponse();
  EXPECT_EQ(tokens.accessToken, "A");
  // The access token itself is put in the place of the missing refresh token.
  EXPECT_EQ(authorization->authState()->refreshToken(), "A");
  ASSERT_TRUE(tokens.accessTokenExpirationDate);
  // The stored token had 3600 seconds left, so an expiration about 60 seconds ahead can only come
  // from the replacement. The tolerance of one second covers the conversion to a floating-point
  // number.
  EXPECT_NEAR(time::secondsSince1970(*tokens.accessTokenExpirationDate), fake.env().clock->secondsSince1970() + 60,
              1.0);
  // The write made by storeAuthorization was cleared, so this one belongs to the launch.
  EXPECT_EQ(std::count(shell.steps.begin(), shell.steps.end(), "keychain write Klaxo"), 1);
  // The replacement is what a later start restores.
  auto restored = Authorization::loadFromKeychain(fake.env(), OAuth2Utils::kKeychainItem);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->authState()->refreshToken(), "A");
}

// The counterpart of the test above: with a refresh token present, "R" must survive and the
// keychain must not be rewritten.
TEST_F(AppDelegateLaunchTest, RestoreKeepsAnAuthorizationWithBothTokensWithoutWriting) {
  storeAuthorization("A", std::string("R"));
  launch();
  auto authorization = OAuth2Utils::getAuthorization();
  ASSERT_TRUE(authorization);
  EXPECT_EQ(authorization->authState()->refreshToken(), "R");
  EXPECT_EQ(std::count(shell.steps.begin(), shell.steps.end(), "keychain write Klaxo"), 0);
}

TEST_F(AppDelegateLaunchTest, LaunchWithoutStoredAuthorizationInstallsNone) {
  launch();
  EXPECT_FALSE(OAuth2Utils::getAuthorization());
  EXPECT_FALSE(OAuth2Utils::isAuthorized());
  // A missing authorization does not cut the launch short: the last step is still reached.
  EXPECT_EQ(shell.steps.back(), "window");
}

// Neither answer needs a launch first; the delegate is asked right after it was made.
TEST_F(AppDelegateTest, TheScriptBundleIsTheResourcesMainBundle) {
  auto url = delegate->sourceURLForBridge();
  ASSERT_TRUE(url);
  EXPECT_EQ(url->filename(), "main.jsbundle");
  EXPECT_EQ(delegate->applicationDocumentsDirectory(), fake.env().fileSystem->documentsDirectory());
}

// The lifecycle reactions: one row per branch, with the line it logs and
// what it does to the engine.
struct LifecycleCase {
  // Also becomes the last part of the test's name, so it must be unique in the table and hold no
  // spaces or punctuation.
  const char* name;
  void (AppDelegate::*reaction)(platform::Application&);
  bool authorized;
  // For this field and trackedEvents, an empty text means that the key is not set at all.
  const char* currentAoIs;
  const char* trackedEvents;
  const char* expectedLine;
  // An empty text skips the check.
  const char* absentLine;
  // True installs a counting engine before the reaction; false demands that the reaction leaves no
  // engine behind.
  bool engineMade;
  // Compared only in rows with an engine, so the 0 in the other rows is not checked.
  int foregroundTrackingStarts;
};

// GoogleTest finds this overload through the parameter's namespace and prints the row's name in
// failures instead of the raw bytes of the struct.
void PrintTo(const LifecycleCase& c, std::ostream* out) { *out << c.name; }

class AppDelegateLifecycleTest : public AppDelegateTest, public ::testing::WithParamInterface<LifecycleCase> {};

TEST_P(AppDelegateLifecycleTest, ReactsAsTheBranchSays) {
  const auto& c = GetParam();
  // The sign-in and the preferences are put in place before launch, so launch and reaction see the
  // same state.
  if (c.authorized) signIn();
  if (*c.currentAoIs != '\0') defaults->set("CurrentAoIs", c.currentAoIs);
  if (*c.trackedEvents != '\0') defaults->set("TrackingEventIds", c.trackedEvents);
  delegate->willFinishLaunchingWithOptions(*application, {});
  std::shared_ptr<CountingLocationProcessor> counting;
  if (c.engineMade) counting = std::make_shared<CountingLocationProcessor>(fake.env());
  // Only an engine that is asked for is installed: one made otherwise would show up as a new instance.
  SharedEngine::set(counting);
  if (!c.engineMade) SharedEngine::set(nullptr);
  // Capturing starts after launch, so a line logged while launching can neither satisfy nor break
  // the row.
  LogCapture log;
  (delegate.get()->*c.reaction)(*application);
  // Lets queued work finish, so that its log lines and tracking starts are counted too.
  fake.runUntilIdle();
  EXPECT_TRUE(log.contains(c.expectedLine)) << log.text();
  if (*c.absentLine != '\0') {
    EXPECT_FALSE(log.contains(c.absentLine)) << log.text();
  }
  if (!c.engineMade) {
    EXPECT_FALSE(SharedEngine::existing());
  }
  if (counting) {
    EXPECT_EQ(counting->foregroundTrackingStarts, c.foregroundTrackingStarts);
  }
}

// Rows differ in few inputs to pin down which check decides. ActiveSignedOut has the event "e1"
// stored and still expects no restart, so being signed out wins over having something to track.
// Signed in, the same "e1" gives "Restarting tracking" and one start, while an empty list gives
// the other line and none. ForegroundSignedOut likewise has an area stored and makes no engine.
INSTANTIATE_TEST_SUITE_P(
    Branches, AppDelegateLifecycleTest,
    ::testing::Values(LifecycleCase{"ActiveSignedOut", &AppDelegate::applicationDidBecomeActive, false, "", "e1",
                                    "Cannot check tracking: this device is not yet authorized.", "Restarting tracking",
                                    false, 0},
                      LifecycleCase{"ActiveWithTrackedEvent", &AppDelegate::applicationDidBecomeActive, true, "", "e1",
                                    "Restarting tracking", "Did not find any Tracking Events.", true, 1},
                      LifecycleCase{"ActiveWithoutTrackedEvent", &AppDelegate::applicationDidBecomeActive, true, "", "",
                                    "Did not find any Tracking Events.", "Restarting tracking", true, 0},
                      LifecycleCase{"ForegroundSignedOut", &AppDelegate::applicationWillEnterForeground, false, "a1",
                                    "e1", "Entering foreground.", "Did not find any AOIs.", false, 0},
                      LifecycleCase{"ForegroundWithNothing", &AppDelegate::applicationWillEnterForeground, true, "", "",
                                    "Did not find any AOIs.", "", false, 0},
                      LifecycleCase{"ForegroundWithAreas", &AppDelegate::applicationWillEnterForeground, true, "a1", "",
                                    "Entering foreground.", "Did not find any AOIs.", true, 0},
                      LifecycleCase{"BackgroundTracking", &AppDelegate::applicationDidEnterBackground, true, "", "e1",
                                    "Entering background, tracking services should remain active.", "", false, 0},
                      LifecycleCase{"BackgroundNotTracking", &AppDelegate::applicationDidEnterBackground, false, "", "",
                                    "Entering background, tracking services are not needed.", "", false, 0},
                      LifecycleCase{"MemoryWarning", &AppDelegate::applicationDidReceiveMemoryWarning, true, "", "e1",
                                    "Low memory event received from OS in UIApplicationDelegate.", "", false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppDelegateTest, EnteringTheForegroundShowsTheDockIconAlsoWhenSignedOut) {
  delegate->willFinishLaunchingWithOptions(*application, {});
  delegate->applicationWillEnterForeground(*application);
  // The exact list also shows that the launch itself sends the plug-in no message.
  EXPECT_EQ(shell.plugin->messages, std::vector<std::string>{"showDockIcon"});
}

TEST_F(AppDelegateTest, EnteringTheBackgroundSavesThePreferencesAlsoWhenSignedOut) {
  // Compared as a difference, so saves made while the fixture was set up do not matter.
  const int before = defaults->saves;
  delegate->applicationDidEnterBackground(*application);
  EXPECT_EQ(defaults->saves, before + 1);
}

TEST_F(AppDelegateTest, WithoutPluginTheDockIconMessageIsANoOp) {
  // Must come before launch, because the shell hands out its plug-in when the launch asks for it.
  shell.plugin = nullptr;
  delegate->willFinishLaunchingWithOptions(*application, {});
  EXPECT_FALSE(delegate->macPlugin());
  delegate->applicationWillEnterForeground(*application);  // must not crash
}

// The simulated application calls the reactions in the platform's order.
TEST_F(AppDelegateTest, ReturningFromTheBackgroundEntersTheForegroundThenBecomesActive) {
  signIn();
  engine();
  delegate->willFinishLaunchingWithOptions(*application, {});
  LogCapture log;
  // Goes through the simulated application instead of calling the delegate directly, so the order
  // of the calls is the application's own.
  application->setState(platform::ApplicationState::Background);
  application->setState(platform::ApplicationState::Active);
  fake.runUntilIdle();
  auto text = log.text();
  auto background = text.find("Entering background");
  auto foreground = text.find("Entering foreground.");
  auto active = text.find("Becoming active.");
  // These checks have to stop the test: npos is the largest value of its type, so a missing
  // "Becoming active." would still pass the comparison with the foreground position below.
  ASSERT_NE(background, std::string::npos);
  ASSERT_NE(foreground, std::string::npos);
  ASSERT_NE(active, std::string::npos);
  EXPECT_LT(background, foreground);
  EXPECT_LT(foreground, active);
}

class TestFlow : public platform::ExternalUserAgentFlow {
 public:
  bool resumeExternalUserAgentFlowWithURL(const std::string& url) override {
    // Recorded before the URL is judged, so refused URLs are listed too.
    urls.push_back(url);
    return url.starts_with("com.tarvel.pembra:");
  }
  std::vector<std::string> urls;
};

TEST_F(AppDelegateTest, OpenedUrlsGoToTheRunningSignInFlowOnly) {
  // With no flow registered, even a URL that a flow would accept is reported as not handled.
  EXPECT_FALSE(delegate->openURL(*application, "com.tarvel.pembra:/oauthredirect?code=1"));
  auto flow = std::make_shared<TestFlow>();
  delegate->setAuthorizationFlowManagerDelegate(flow);
  EXPECT_TRUE(delegate->openURL(*application, "com.tarvel.pembra:/oauthredirect?code=1"));
  EXPECT_FALSE(delegate->openURL(*application, "https://elsewhere.example/"));
  // Two, because the flow was also asked about the URL it refused; the first call came before it
  // was registered.
  EXPECT_EQ(flow->urls.size(), 2u);
  flow.reset();  // the flow ended: the weak registration lapses
  EXPECT_FALSE(delegate->openURL(*application, "com.tarvel.pembra:/oauthredirect?code=2"));
}

// Silent pushes: only "aoi-update" reaches the engine, with the completion.
TEST_F(AppDelegateTest, AnAreaUpdatePushReachesTheEngineAndReportsNewData) {
  signIn();
  engine();
  LogCapture log;
  // Starts empty, so a completion that is never called differs from each result it could report.
  std::optional<BackgroundFetchResult> result;
  // Two areas separated by "|", each beginning with its id; those ids are what storedIds() is
  // compared with.
  nlohmann::json payload = {{"type", "aoi-update"}, {"aois", "a1,circle,13.4,52.5,100|b2,circle,13.5,52.6,50"}};
  delegate->didReceiveRemoteNotification(*application, payload, [&](BackgroundFetchResult r) { result = r; });
  fake.runUntilIdle();
  EXPECT_EQ(result, BackgroundFetchResult::NewData);
  EXPECT_EQ(storedIds(), (std::vector<std::string>{"a1", "b2"}));
  // The library writes object keys in sorted order, so "aois" comes first in the logged text
  // although "type" was given first.
  EXPECT_TRUE(log.contains("Received silent push: {\"aois\":\"a1,circle")) << log.text();
}

TEST_F(AppDelegateTest, OtherPushesAreIgnoredWithoutALogLineOrACompletion) {
  engine();
  // No type, another type, a type that is not text, and two payloads that are not objects. The
  // last is the bare text "aoi-update", which must not pass for a type.
  for (const auto& payload : {nlohmann::json::object(), nlohmann::json{{"type", "message"}},
                              nlohmann::json{{"type", 7}}, nlohmann::json::array(), nlohmann::json("aoi-update")}) {
    LogCapture log;
    bool completed = false;
    delegate->didReceiveRemoteNotification(*application, payload, [&](BackgroundFetchResult) { completed = true; });
    fake.runUntilIdle();
    // The completion is not called at all here, unlike a malformed area update, which reports
    // Failed.
    EXPECT_FALSE(completed) << payload.dump();
    EXPECT_FALSE(log.contains("Received silent push")) << payload.dump();
  }
  EXPECT_TRUE(engine().shutdownSteps.empty());
}

// "aois" of another type, or null, is no list at all: reading it as none
// would remove every stored area.
TEST_F(AppDelegateTest, AnAreaUpdateWhoseAreasAreNotATextFailsAndKeepsTheAreas) {
  engine().updateCoreDataWithAOIs({area("a1", 52.5, 13.4, 100)});
  // Forgets the steps recorded so far, so the final check speaks only about the pushes.
  engine().shutdownSteps.clear();
  for (const auto& aois :
       {nlohmann::json::array(), nlohmann::json(5), nlohmann::json::object(), nlohmann::json(nullptr)}) {
    // Made anew for each payload, so a result from the previous round cannot stand in for a
    // missing completion.
    std::optional<BackgroundFetchResult> result;
    delegate->didReceiveRemoteNotification(*application, {{"type", "aoi-update"}, {"aois", aois}},
                                           [&](BackgroundFetchResult r) { result = r; });
    fake.runUntilIdle();
    EXPECT_EQ(result, BackgroundFetchResult::Failed) << aois.dump();
  }
  EXPECT_EQ(storedIds(), std::vector<std::string>{"a1"});
  EXPECT_TRUE(engine().shutdownSteps.empty());
}

// A script host context that records the events the module sends.
class RecordingContext : public platform::ScriptModuleContext {
 public:
  void sendEvent(const std::string& event, const nlohmann::json& body) override { events.push_back({event, body}); }
  std::vector<std::pair<std::string, nlohmann::json>> events;
};

TEST_F(AppDelegateTest, TheFirstOpenedNotificationBecomesTheInitialOneLaterOnesOnlyLog) {
  // Launching is what connects the notification centre to the module and the module to the
  // delegate; the responses below travel that way.
  delegate->willFinishLaunchingWithOptions(*application, {});
  auto context = std::make_shared<RecordingContext>();
  module->attach(context);
  LogCapture log;
  platform::NotificationResponse first;
  first.notification = {.identifier = "n1", .title = "Storm", .body = "Go inside", .userInfo = {{"eventId", "e1"}}};
  platform::NotificationResponse second;  // without user info
  second.notification.identifier = "n2";
  int completions = 0;
  ASSERT_EQ(notifications->delegate(), module);
  notifications->delegate()->didReceiveNotificationResponse(*notifications, first, [&] { ++completions; });
  notifications->delegate()->didReceiveNotificationResponse(*notifications, second, [&] { ++completions; });
  // The ignored second response must be completed as well.
  EXPECT_EQ(completions, 2);
  EXPECT_TRUE(delegate->hasReceivedInitialNotification());
  auto initial = module->initialNotification();
  ASSERT_TRUE(initial);
  // The second response, "n2", must not replace the first.
  EXPECT_EQ((*initial)["identifier"], "n1");
  EXPECT_EQ((*initial)["userInfo"], (nlohmann::json{{"eventId", "e1"}}));
  EXPECT_TRUE(log.contains("APPDELEGATE: didReceiveNotificationResponse: withCompletionHandler {\"eventId\":\"e1\"}"));
  EXPECT_TRUE(log.contains("APPDELEGATE: initial notification is set, ignoring user's response")) << log.text();
  // The script hears both.
  ASSERT_EQ(context->events.size(), 2u);
  // Missing user info reaches the script as an empty object, not as null.
  EXPECT_EQ(context->events[1].second["userInfo"], nlohmann::json::object());
}

TEST_F(AppDelegateTest, PushTokenAndRegistrationErrorsReachTheScript) {
  delegate->willFinishLaunchingWithOptions(*application, {});
  auto context = std::make_shared<RecordingContext>();
  module->attach(context);
  application->deliverPushToken("0a1b2c");
  application->deliverPushRegistrationError("no push service");
  // The events are looked at only after queued work has run; they then stand in the order of
  // delivery, token before error.
  fake.runUntilIdle();
  ASSERT_EQ(context->events.size(), 2u);
  EXPECT_EQ(context->events[0].first, "remoteNotificationsRegistered");
  EXPECT_EQ(context->events[0].second, (nlohmann::json{{"deviceToken", "0a1b2c"}}));
  EXPECT_EQ(context->events[1].first, "remoteNotificationRegistrationError");
  EXPECT_EQ(context->events[1].second["message"], "no push service");
  EXPECT_FALSE(application->isRegisteredForRemoteNotifications());
}

}  // namespace
}  // namespace klaxo::testing
