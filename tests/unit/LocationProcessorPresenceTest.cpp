/*
 * Tests what the engine reports about the areas the device is in, when it sends that report, and
 * the developer summary of the same state. Requests stay held in the scripted HTTP client until a
 * test releases them with an answer, which lets calls overlap an update in flight. Activating
 * presence stores areas, and that alone schedules a delayed update, so many tests advance the
 * clock and answer that one before their own. The summary tests need no network and compare text.
 */
#include <cmath>
#include <limits>

#include "Klaxo/AoIDebugHelper.h"
#include "LocationProcessorFixture.h"
#include "base/Time.h"
#include "pembra/Registration/DeviceRegistration.h"

namespace klaxo::testing {
namespace {

using platform::fake::makeJsonResponse;

platform::Location fix(double accuracy) {
  platform::Location location;
  location.latitude = 44.9;
  location.longitude = -93.1;
  location.horizontalAccuracy = accuracy;
  return location;
}

// Presence reports and their sending, on virtual time.
class LocationProcessorPresenceTest : public LocationProcessorTest {
 protected:
  LocationProcessorPresenceTest() {
    signIn();
    AppPreferences::installed().setDeviceToken(std::string("tok-1"));
    AppPreferences::installed().setUserDeviceId(std::string("d-1"));
    // This builds the engine before the test body runs, so lists that it loads at construction can
    // no longer be changed through preferences.
    engine().sendsPresence = true;
  }
  std::size_t presenceRequests() {
    std::size_t count = 0;
    // Device updates go out as PUT; counting by method keeps other traffic out of the totals.
    for (const auto& request : http->requests()) count += request.method == "PUT" ? 1 : 0;
    return count;
  }
};

TEST_F(LocationProcessorPresenceTest, NoReportWhilePresenceIsNotActive) {
  EXPECT_FALSE(engine().buildPresenceObject());
  EXPECT_FALSE(engine().buildStalePresenceObject());
}

TEST_F(LocationProcessorPresenceTest, AccuracyIsTruncatedTowardZero) {
  activate({area("A1", 44.9, -93.1, 250)});
  struct Case {
    std::optional<double> accuracy;
    long long reported;
  };
  // The fraction is dropped, not rounded: 12.9 gives 12 and -1.5 gives -1, not -2. A missing,
  // infinite or NaN accuracy becomes 0. Converting 1e300 to an integer directly would be undefined
  // in C++, so the value is capped at 9.2e18, just below the 64-bit maximum.
  for (const auto& c : std::vector<Case>{{std::nullopt, 0},
                                         {0.5, 0},
                                         {12.9, 12},
                                         {-1.5, -1},
                                         {std::numeric_limits<double>::infinity(), 0},
                                         {std::nan(""), 0},
                                         {1e300, 9200000000000000000LL}}) {
    engine().setLastUpdatedLocation(c.accuracy ? std::optional(fix(*c.accuracy)) : std::nullopt);
    auto presence = engine().buildPresenceObject();
    ASSERT_TRUE(presence);
    EXPECT_EQ((*presence)["accuracyInM"], c.reported) << c.accuracy.value_or(-999);
  }
}

TEST_F(LocationProcessorPresenceTest, TheReportNamesTheAreasInsideAndTheChecksum) {
  activate({area("A1", 44.9, -93.1, 250)});
  engine().setCurrentlyInsideAoIs({"A1"});
  EXPECT_EQ(*engine().buildPresenceObject(),
            (nlohmann::json{{"areaOfInterestIds", {"A1"}},
                            {"accuracyInM", 0},
                            {"areasOfInterestChecksum", "7b3d574777ffe57a7b4a663ce1a060cc"}}));
  // The stale report differs in its checksum alone, which is the number 0 instead of the text
  // computed from the stored areas.
  EXPECT_EQ(*engine().buildStalePresenceObject(),
            (nlohmann::json{{"areaOfInterestIds", {"A1"}}, {"accuracyInM", 0}, {"areasOfInterestChecksum", 0}}));
}

TEST_F(LocationProcessorPresenceTest, CallsDuringAnUpdateCollapseIntoOneFollowUpThreeSecondsAfterIt) {
  activate({area("A1", 44.9, -93.1, 250)});
  fake.advance(10);  // the rebuild's own debounced update
  ASSERT_EQ(presenceRequests(), 1u);
  ASSERT_TRUE(http->releaseHeld(makeJsonResponse(200, R"({"id":"d-1"})")));
  fake.runUntilIdle();
  http->clearRequests();

  engine().sendPresenceUpdate();
  fake.runUntilIdle();
  ASSERT_EQ(presenceRequests(), 1u);
  // These three calls find an update in flight and merely leave a note that another is wanted. The
  // 30 seconds show that the delay does not start while the answer is outstanding; it runs from
  // the answer, so nothing is sent at 2.9 seconds and one request goes out at 3.0.
  for (int i = 0; i < 3; ++i) engine().sendPresenceUpdate();
  fake.advance(30);
  EXPECT_EQ(presenceRequests(), 1u) << "nothing more while one is in flight";

  ASSERT_TRUE(http->releaseHeld(makeJsonResponse(200, R"({"id":"d-1"})")));
  fake.runUntilIdle();
  fake.advance(2.9);
  EXPECT_EQ(presenceRequests(), 1u);
  fake.advance(0.1);
  EXPECT_EQ(presenceRequests(), 2u);
  ASSERT_TRUE(http->releaseHeld(makeJsonResponse(200, R"({"id":"d-1"})")));
  fake.advance(60);
  EXPECT_EQ(presenceRequests(), 2u) << "exactly one follow-up";
}

TEST_F(LocationProcessorPresenceTest, ASuccessRecordsTheSetCurrentWhenTheAnswerArrives) {
  activate({area("A1", 44.9, -93.1, 250), area("B2", 45.9, -93.1, 250)});
  fake.advance(10);
  ASSERT_TRUE(http->releaseHeld(makeJsonResponse(200, R"({"id":"d-1"})")));
  fake.runUntilIdle();
  engine().setCurrentlyInsideAoIs({"A1"});
  AppPreferences::installed().setLocationServicesRequested(true);
  engine().sendPresenceUpdate();
  fake.runUntilIdle();
  // The request left with A1 alone, but B2 is entered before the answer, and the recorded set is
  // the one in force at that moment. It is stored joined by a bare comma, so it splits back into
  // the same identifiers when loaded.
  engine().setCurrentlyInsideAoIs({"A1", "B2"});
  ASSERT_TRUE(http->releaseHeld(makeJsonResponse(200, R"({"id":"d-1"})")));
  fake.runUntilIdle();
  EXPECT_EQ(engine().lastPresenceUpdateIncludedAoIs(), (std::set<std::string>{"A1", "B2"}));
  EXPECT_EQ(AppPreferences::installed().lastReportedAoIs().value_or(""), "A1,B2");
  EXPECT_FALSE(AppPreferences::installed().locationServicesRequested());
}

TEST_F(LocationProcessorPresenceTest, AFailureKeepsTheLastReportedSet) {
  activate({area("A1", 44.9, -93.1, 250)});
  engine().setLastPresenceUpdateIncludedAoIs({"old"});
  AppPreferences::installed().setLastReportedAoIs(std::string("old"));
  engine().setCurrentlyInsideAoIs({"A1"});
  LogCapture log;
  fake.advance(10);
  ASSERT_TRUE(http->releaseHeld(makeJsonResponse(500, R"({"status":500})")));
  fake.runUntilIdle();
  EXPECT_EQ(engine().lastPresenceUpdateIncludedAoIs(), std::set<std::string>{"old"});
  EXPECT_EQ(AppPreferences::installed().lastReportedAoIs().value_or(""), "old");
  EXPECT_TRUE(log.contains("Device create or update failed: Unable to register this device with the server."));
  // The flag is down again: the next call sends.
  engine().sendPresenceUpdate();
  fake.runUntilIdle();
  EXPECT_EQ(presenceRequests(), 2u);
}

// The old user's answer arrives after another user signed in and asked for a
// presence update while it was in flight: that follow-up is the new user's.
TEST_F(LocationProcessorPresenceTest, AnOldUsersAnswerKeepsTheNewUsersFollowUp) {
  activate({area("A1", 44.9, -93.1, 250)});
  fake.advance(10);  // the rebuild's own debounced update, held in flight
  ASSERT_EQ(presenceRequests(), 1u);
  engine().cancelPresenceUpdates();  // what sign-out does
  AppPreferences::installed().setUserId(std::string("u2"));
  // The cancel drops the old user's follow-up but not the request in flight, so this call must
  // wait. Its follow-up has to survive the old answer and use the user id current when it is sent.
  engine().sendPresenceUpdate();  // the new user's, while the old one is in flight
  fake.runUntilIdle();
  EXPECT_EQ(presenceRequests(), 1u);
  ASSERT_TRUE(http->releaseHeld(makeJsonResponse(200, R"({"id":"d-1"})")));
  fake.advance(10);
  ASSERT_EQ(presenceRequests(), 2u);
  EXPECT_NE(http->requests().back().url.find("/users/u2/"), std::string::npos) << http->requests().back().url;
}

TEST_F(LocationProcessorPresenceTest, NothingIsSentDuringAnAreaRefresh) {
  engine().setUpdatingStaleAreasOfInterest(true);
  LogCapture log;
  engine().sendPresenceUpdate();
  fake.runUntilIdle();
  EXPECT_EQ(http->requestCount(), 0u);
  // Presence is not active here either, so the log line is what ties the silence to the refresh.
  EXPECT_TRUE(log.contains("Discarding presence update because we are in the middle of an AoI refresh."));
}

// The status summary shown while development mode is on.
class PresenceSummaryTest : public LocationProcessorTest {};

TEST_F(PresenceSummaryTest, InactiveWithoutTrackingSaysJustThat) {
  EXPECT_EQ(engine().buildDeveloperPresenceSummary(),
            "AOI/Presence tracking is not active on this device.\n"
            "Response tracking is not needed on this device.\n\n");
}

TEST_F(PresenceSummaryTest, InactiveWithOneTrackingEventAndNoAreas) {
  AppPreferences::installed().setTrackingEventIds(std::vector<std::string>{"ev-1"});
  // A pending tracking event brings in the area section even though presence is inactive.
  EXPECT_EQ(engine().buildDeveloperPresenceSummary(),
            "AOI/Presence tracking is not active on this device.\n"
            "Not monitoring any Areas of Interest.\n"
            "\n\n1 active tracking events.\n"
            "Have not sent any active tracking updates.\n");
  // The time is printed in UTC: this value lies 45296 seconds into its day, which is 12:34:56.
  engine().setSentTrackingUpdateAt(time::fromSecondsSince1970(1714566896));
  EXPECT_NE(engine().buildDeveloperPresenceSummary().find(
                "Last reported active tracking update at 2024-05-01 12:34:56 +0000.\n"),
            std::string::npos);
}

TEST_F(PresenceSummaryTest, OneMonitoredAreaTheDeviceReportedBeingInside) {
  activate({area("L1", 44.9, -93.1, 250, "Lobby")});
  engine().setLastPresenceUpdateIncludedAoIs({"L1"});
  // Set after the engine exists, yet it appears under the cached areas, so the summary reads the
  // preference afresh. The inside section uses the last reported set instead, and "CL" tells
  // whether the manager monitors the region.
  AppPreferences::installed().setCurrentAoIs(std::string("L1"));
  EXPECT_EQ(engine().buildDeveloperPresenceSummary(),
            "Response tracking is not needed on this device.\n"
            "\n"
            "No location updates received.\n"
            "\n"
            "Cached Areas of Interest:\n"
            "(Lobby)\n"
            "\n"
            "Inside Areas of Interest:\n"
            "Lobby\n"
            "\n"
            "Monitored Areas of Interest:\n"
            "Lobby (CL: true)\n"
            "\n"
            "0 active tracking events.\n");
}

TEST_F(PresenceSummaryTest, LocationUnmatchedIdsAndNamelessUnmonitoredAreas) {
  activate({area("L1", 44.9, -93.1, 250, "Lobby")});
  // Storing again adds N2 without starting to monitor it at once, hence "CL: false" for it below.
  engine().updateCoreDataWithAOIs({area("L1", 44.9, -93.1, 250, "Lobby"), area("N2", 1, 2, 3)});
  auto location = fix(5.126);
  location.latitude = 44.98765;
  location.timestamp = time::fromSecondsSince1970(1714566896);
  engine().setLastUpdatedLocation(location);
  engine().setLastPresenceUpdateIncludedAoIs({"gone"});
  // The space after the comma stays in the second identifier, so " N2" does not match the stored
  // "N2". It is printed as unmatched, with two spaces in front.
  AppPreferences::installed().setCurrentAoIs(std::string("L1, N2"));
  const auto summary = engine().buildDeveloperPresenceSummary();
  EXPECT_NE(summary.find("Location status:\nLast reported Lat: 44.9877, Lng:-93.1000, Accuracy 5.13 meters.\n\n"
                         "Last update: 2024-05-01 12:34:56 +0000"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("Cached Areas of Interest:\n(Lobby,unmatched id:  N2)"), std::string::npos) << summary;
  EXPECT_NE(summary.find("Inside Areas of Interest:\nunmatched id: gone\n"), std::string::npos) << summary;
  EXPECT_NE(summary.find("Monitored Areas of Interest:\nLobby (CL: true)\n<nameless> (CL: false)\n"), std::string::npos)
      << summary;
}

TEST_F(PresenceSummaryTest, TheDebugTextChangesOnlyInDevelopmentMode) {
  auto helper = AoIDebugHelper::sharedHelper();
  activate({area("L1", 44.9, -93.1, 250, "Lobby")});
  engine().shutdownLocationServices();
  EXPECT_EQ(helper->aoiDebugInformation(), "Not monitoring locations.");
  AppPreferences::installed().setDevelopmentModeEnabled(true);
  // The same call left the text alone while development mode was off; now it replaces it with a
  // fresh summary. The rfind from position 0 below is a starts-with test.
  engine().shutdownLocationServices();
  EXPECT_EQ(helper->aoiDebugInformation(), engine().buildDeveloperPresenceSummary());
  EXPECT_EQ(helper->aoiDebugInformation().rfind("AOI/Presence tracking is not active", 0), 0u);
}

}  // namespace
}  // namespace klaxo::testing
