/*
 * Runs the GeoClue client against a mock GeoClue2 service and checks what it reports through its
 * two callbacks. The fixture's callbacks append each fix, each state and each non-empty reason to
 * vectors, and the tests wait with until() before they look at them. A test that needs the service
 * starts it before the client, then steers it with method calls on its manager object, which play
 * the user's switch, a new position or a refusal.
 */
#include <gtest/gtest.h>

#include "SystemBusTest.h"
#include "platform/linux/dbus/GeoClueClient.h"

namespace klaxo::integration {
namespace {

using platform::linux_adapter::FixSourceState;
using platform::linux_adapter::dbus::GeoClueClient;
using platform::linux_adapter::dbus::GeoClueOptions;

constexpr const char* kGeoClue = "org.freedesktop.GeoClue2";
constexpr const char* kManagerPath = "/org/freedesktop/GeoClue2/Manager";

// GeoClue2 played by a dbusmock template of our own (tests/dbusmock/) on a
// bus of the test's own, which stands for the system bus.
class GeoClueClientTest : public SystemBusTest {
 protected:
  // parameters is JSON text for the template. A name that never appears ends only this helper,
  // because ASSERT_ macros return from the function they stand in. A second call overwrites the
  // pid in service, so the old process has to be ended first.
  void startGeoClue(const std::string& parameters = "{}") {
    service = bus.startSystemMock(std::string(KLAXO_SOURCE_DIR) + "/tests/dbusmock/geoclue2.py", "geoclue", parameters);
    ASSERT_TRUE(bus.waitForName(kGeoClue));
  }
  void startClient(GeoClueOptions options = {}) {
    client = std::make_unique<GeoClueClient>(
        *connection, scheduler.mainQueue(),
        GeoClueClient::Events{.fix = [this](const platform::Location& fix) { fixes.push_back(fix); },
                              .state =
                                  [this](FixSourceState state, const std::string& why) {
                                    states.push_back(state);
                                    // Not each state brings a reason, so an index into reasons
                                    // does not match one into states.
                                    if (!why.empty()) reasons.push_back(why);
                                  }},
        options);
    client->start();
  }
  // call holds the method, its D-Bus signature and one text per argument: {"SetActive", "b",
  // "false"} passes one boolean, "dddd" announces four doubles.
  void mock(std::vector<std::string> call) { ASSERT_TRUE(bus.mockCall(kGeoClue, kManagerPath, call)) << call[0]; }
  // Asks for the state the client has now; one that came and went between two looks is only found
  // in states.
  bool inState(FixSourceState state) {
    return until([&] { return client->state() == state; });
  }

  std::unique_ptr<GeoClueClient> client;
  std::vector<platform::Location> fixes;
  std::vector<FixSourceState> states;
  std::vector<std::string> reasons;
  pid_t service = -1;
};

TEST_F(GeoClueClientTest, StartsAClientWithOurIdAndReadsEveryUpdate) {
  startGeoClue();
  startClient();
  ASSERT_TRUE(inState(FixSourceState::Waiting)) << ::testing::PrintToString(reasons);
  mock({"EmitLocation", "dddd", "47.37", "8.54", "25", "-1"});
  ASSERT_TRUE(until([&] { return !fixes.empty(); }));
  EXPECT_DOUBLE_EQ(fixes[0].latitude, 47.37);
  EXPECT_DOUBLE_EQ(fixes[0].longitude, 8.54);
  EXPECT_DOUBLE_EQ(fixes[0].horizontalAccuracy, 25);
  EXPECT_DOUBLE_EQ(fixes[0].speed, -1) << "unknown stays unknown";
  EXPECT_DOUBLE_EQ(fixes[0].course, -1);
  EXPECT_EQ(client->state(), FixSourceState::Fixing);

  // The user switches location off, and on again.
  mock({"SetActive", "b", "false"});
  ASSERT_TRUE(inState(FixSourceState::Paused));
  mock({"SetActive", "b", "true"});
  ASSERT_TRUE(inState(FixSourceState::Waiting));

  // The service restarts: a new client, and updates flow again.
  bus.end(service);
  startGeoClue();
  ASSERT_TRUE(until([&] { return std::count(states.begin(), states.end(), FixSourceState::Connecting) >= 1; }));
  ASSERT_TRUE(inState(FixSourceState::Waiting));
  mock({"EmitLocation", "dddd", "47.40", "8.50", "10", "1.5"});
  // Exactly two: the restart must not deliver the first position again.
  ASSERT_TRUE(until([&] { return fixes.size() == 2; })) << fixes.size() << " " << ::testing::PrintToString(reasons);
  EXPECT_DOUBLE_EQ(fixes[1].speed, 1.5);
}

TEST_F(GeoClueClientTest, ARefusedStartOrASetUpThatNeverAnswersIsUnavailableAndTriedAgain) {
  startGeoClue();
  mock({"SetStartError", "s", "'klaxo' disallowed, no agent for UID 1000"});
  GeoClueOptions options;
  options.firstRetry = std::chrono::milliseconds(100);
  startClient(options);
  ASSERT_TRUE(inState(FixSourceState::Unavailable));
  ASSERT_FALSE(reasons.empty());
  EXPECT_NE(reasons[0].find("no agent for UID 1000"), std::string::npos) << reasons[0];
  mock({"SetStartError", "s", ""});
  // Nothing restarts the client here, so only its own retry can bring it to Waiting.
  ASSERT_TRUE(inState(FixSourceState::Waiting)) << "tried again";
}

TEST_F(GeoClueClientTest, AGetClientThatNeverAnswersCostsATimeoutNotTheLoop) {
  startGeoClue(R"({"NeverAnswer": true})");
  GeoClueOptions options;
  options.setUpTimeout = std::chrono::milliseconds(300);
  // The long pause keeps the client in Unavailable while the test looks.
  options.firstRetry = std::chrono::seconds(60);
  startClient(options);
  bool ticked = false;
  // Due after 0.1 s, while the 0.3 s set-up timeout still runs, and on the queue the client uses
  // too.
  scheduler.mainQueue().postDelayed(platform::Seconds(0.1), [&] { ticked = true; });
  ASSERT_TRUE(until([&] { return ticked; }));
  ASSERT_TRUE(inState(FixSourceState::Unavailable));
  EXPECT_NE(reasons.back().find("no location agent"), std::string::npos) << reasons.back();
}

TEST_F(GeoClueClientTest, WithoutGeoClueTheSourceSaysSo) {
  startClient();
  ASSERT_TRUE(inState(FixSourceState::Unavailable));
  EXPECT_NE(reasons.back().find("not installed"), std::string::npos) << reasons.back();
}

}  // namespace
}  // namespace klaxo::integration
