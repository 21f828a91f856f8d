/*
 * Runs the location engine through the states of location permission and checks what it asks the
 * user, what it starts and what it shuts down. Some tests pass a raw status number straight to the
 * engine; others go through enableLocationIfPossible, which looks at the device's own switches
 * first and may end in a prompt. Effects are read from the fakes that the fixture installs and
 * from preferences, which hold the memory of earlier requests. Alerts and delayed work show up
 * once the fake queue or clock has been run.
 */
#include "LocationProcessorFixture.h"
#include "pembra/SharedEngine.h"

namespace klaxo::testing {
namespace {

using platform::ApplicationState;
using platform::LocationAuthorizationStatus;

constexpr const char* kSettingsUrl = "x-apple.systempreferences:com.apple.preference.security?Privacy_LocationServices";

using LocationProcessorAuthorizationTest = LocationProcessorTest;

TEST_F(LocationProcessorAuthorizationTest, StartsFromTheTableAndTheStoredIdentifierLists) {
  // Both lists have to be stored before engine() is called, because that first call builds the
  // engine, which loads them.
  AppPreferences::installed().setCurrentAoIs(std::string("A1, A2"));
  AppPreferences::installed().setLastReportedAoIs(std::string(" \n "));
  auto& processor = engine();
  // The stored text is cut at the comma and the pieces are not trimmed, so the second identifier
  // keeps its leading space. A list of nothing but whitespace loads as an empty set.
  EXPECT_EQ(processor.currentlyInsideAoIs(), (std::set<std::string>{"A1", " A2"}));
  EXPECT_TRUE(processor.lastPresenceUpdateIncludedAoIs().empty());
  EXPECT_EQ(processor.knownEvents(), std::set<std::string>{"uuids"});
  EXPECT_EQ(processor.deniedEvents(), std::set<std::string>{"uuids"});
  EXPECT_EQ(processor.aggressiveForegroundFilter(), 50.0);
  EXPECT_EQ(processor.aggressiveBackgroundFilter(), 100.0);
  EXPECT_EQ(processor.trackingDelay(), 60.0);
  EXPECT_EQ(processor.trackingUpdateMinimumGap(), 50.0);
  EXPECT_EQ(LocationProcessor::DISTANCE_TOLERANCE, 0.00005);
  EXPECT_FALSE(processor.isPresenceActive());
  EXPECT_FALSE(processor.locationManager());
  EXPECT_FALSE(processor.trackingTimer());
  EXPECT_EQ(processor.aoiBackgroundTask(), kInvalidBackgroundTask);
}

TEST_F(LocationProcessorAuthorizationTest, SharedInstanceIsCreatedOnceAndMakesNoPlatformCall) {
  bool factoryCalled = false;
  // This factory leaves a mark when called, which shows that building the shared engine does not
  // fetch a location manager; createLocationManagerIfNeeded does.
  fake.env().locationManagerFactory = [&] {
    factoryCalled = true;
    return manager;
  };
  auto first = SharedEngine::get();
  EXPECT_EQ(first, SharedEngine::get());
  EXPECT_FALSE(factoryCalled);
  EXPECT_EQ(first->createLocationManagerIfNeeded(), manager);
  EXPECT_EQ(first->createLocationManagerIfNeeded(), manager);
}

TEST_F(LocationProcessorAuthorizationTest, UndeterminedStatusAsksForAuthorizationOrNotifiesInTheBackground) {
  struct Case {
    ApplicationState state;
    bool firstAttempt;
    bool requested;
    bool notifies;
  };
  // With status 0 (undetermined) the engine asks the system for permission, except in the
  // background when neither earlier-request flag is set. Row three is that exception: it adds a
  // notification, makes no request and records the first attempt. Rows four and five each have one
  // flag set, so they fall back to the system request.
  const Case cases[] = {
      {ApplicationState::Active, false, false, false},    {ApplicationState::Inactive, false, false, false},
      {ApplicationState::Background, false, false, true}, {ApplicationState::Background, true, false, false},
      {ApplicationState::Background, false, true, false},
  };
  for (const auto& c : cases) {
    SharedEngine::set(nullptr);
    auto processor = std::make_shared<CountingLocationProcessor>(fake.env());
    // The manager and the notification centre outlive the processor of one pass, so their records
    // are cleared here to let exact counts hold per row.
    manager->alwaysAuthorizationRequests = 0;
    notifications->added.clear();
    application->setState(c.state);
    AppPreferences::installed().setFirstLocationAccessAttempt(c.firstAttempt);
    AppPreferences::installed().setLocationServicesRequested(c.requested);

    EXPECT_FALSE(processor->enableLocationBasedOnAuthorizationStatus(0));
    EXPECT_EQ(notifications->added.size(), c.notifies ? 1u : 0u) << static_cast<int>(c.state);
    EXPECT_EQ(manager->alwaysAuthorizationRequests, c.notifies ? 0 : 1);
    EXPECT_EQ(AppPreferences::installed().firstLocationAccessAttempt(), c.firstAttempt || c.notifies);
  }
}

TEST_F(LocationProcessorAuthorizationTest, BackgroundNotificationReplacesEveryPendingOne) {
  application->setState(ApplicationState::Background);
  notifications->pending.push_back({"other", "t", "b", platform::Seconds(10), false});
  // True means a notification was attempted. Pending requests are removed wholesale first, which
  // is why the unrelated "other" is gone as well.
  EXPECT_TRUE(engine().createLocalNotification());
  ASSERT_EQ(notifications->pending.size(), 1u);
  const auto& request = notifications->pending.front();
  EXPECT_EQ(request.identifier, "location-permission-desired");
  EXPECT_EQ(request.title, "Location services inaccessible");
  EXPECT_EQ(request.body,
            "Your provider is using Klaxo features that rely on using your location, but you have not granted "
            "permission to do so yet.");
  EXPECT_EQ(request.timeInterval.count(), 3.0);
  EXPECT_FALSE(request.repeats);
  EXPECT_EQ(notifications->removeAllCount, 1);
  // At most once while the first attempt stays recorded.
  EXPECT_FALSE(engine().createLocalNotification());
}

TEST_F(LocationProcessorAuthorizationTest, FailingToScheduleTheNotificationIsLogged) {
  LogCapture log;
  application->setState(ApplicationState::Background);
  notifications->failure = "not allowed";
  // A scheduling failure still returns true and still records the first attempt, so the failure
  // does not lead to another try on the next call.
  EXPECT_TRUE(engine().createLocalNotification());
  EXPECT_TRUE(log.contains("Unable to show background permission notification not allowed"));
  EXPECT_TRUE(AppPreferences::installed().firstLocationAccessAttempt());
}

TEST_F(LocationProcessorAuthorizationTest, RestrictedOrDeniedShutsPresenceDown) {
  // Statuses 1 and 2 are restricted and denied. Both passes use the same engine, so the second
  // also shows that presence can be activated again after a shutdown. Entering the region first
  // gives the shutdown a non-empty inside set to clear, both in memory and in preferences.
  for (int status : {1, 2}) {
    activate({area("A1", 44.9, -93.1, 250)});
    engine().didEnterRegion(*manager, manager->monitoredRegions().front());
    ASSERT_FALSE(AppPreferences::installed().currentAoIs()->empty());
    manager->status = static_cast<LocationAuthorizationStatus>(status);
    EXPECT_FALSE(engine().enableLocationBasedOnAuthorizationStatus(status));
    EXPECT_TRUE(manager->monitoredRegions().empty()) << status;
    EXPECT_EQ(AppPreferences::installed().currentAoIs().value_or("?"), "");
    EXPECT_TRUE(engine().currentlyInsideAoIs().empty());
    EXPECT_FALSE(engine().isPresenceActive());
    EXPECT_GE(manager->stopUpdatingLocationCount, 1);
    EXPECT_GE(manager->stopUpdatingHeadingCount, 1);
  }
}

TEST_F(LocationProcessorAuthorizationTest, AuthorizedAlwaysAndWhenInUseActivatePresence) {
  for (auto status :
       {LocationAuthorizationStatus::AuthorizedAlways, LocationAuthorizationStatus::AuthorizedWhenInUse}) {
    SharedEngine::set(nullptr);
    auto processor = std::make_shared<CountingLocationProcessor>(fake.env());
    processor->updateCoreDataWithAOIs({area("A1", 44.9, -93.1, 250)});
    LogCapture log;
    // The manager has to exist before the status changes, since the engine learns of the change
    // through it and not through a direct call.
    processor->createLocationManagerIfNeeded();
    manager->changeAuthorization(status);
    EXPECT_TRUE(processor->isPresenceActive());
    EXPECT_EQ(manager->monitoredRegions().size(), 1u);
    EXPECT_TRUE(log.contains("Location services authorized always"));
    EXPECT_EQ(processor->foregroundTrackingStarts, 0);
    // The fake manager is shared by both passes, so this processor is shut down before the next
    // one counts monitored regions.
    processor->shutdownLocationServices();
  }
}

TEST_F(LocationProcessorAuthorizationTest, AuthorizedWithPendingTrackingStartsItAndCatchesUpFiveSecondsLater) {
  AppPreferences::installed().setTrackingEventIds(std::vector<std::string>{"E1"});
  EXPECT_TRUE(engine().isTrackingNeeded());
  // Status 3 is authorized always. With an event pending, foreground tracking starts within the
  // call, while the catch-up update waits: none at 4.9 seconds, one at 5.0.
  EXPECT_TRUE(engine().enableLocationBasedOnAuthorizationStatus(3));
  EXPECT_EQ(engine().foregroundTrackingStarts, 1);
  fake.advance(4.9);
  EXPECT_EQ(engine().trackingUpdates, 0);
  fake.advance(0.1);
  EXPECT_EQ(engine().trackingUpdates, 1);
}

TEST_F(LocationProcessorAuthorizationTest, UnknownStatusChangesNothing) {
  EXPECT_FALSE(engine().enableLocationBasedOnAuthorizationStatus(7));
  EXPECT_FALSE(engine().isPresenceActive());
  EXPECT_EQ(manager->alwaysAuthorizationRequests, 0);
}

TEST_F(LocationProcessorAuthorizationTest, EnablingChecksServicesAndMonitoringFirst) {
  // Permission is granted up front, so the missing region monitoring is what makes the first
  // attempt fail.
  manager->status = LocationAuthorizationStatus::AuthorizedAlways;
  manager->monitoringAvailable = false;
  LogCapture log;
  EXPECT_FALSE(engine().enableLocationIfPossible());
  EXPECT_TRUE(log.contains("This device is not capable of circular region geofencing"));
  manager->monitoringAvailable = true;
  EXPECT_TRUE(engine().enableLocationIfPossible());
}

TEST_F(LocationProcessorAuthorizationTest, ServicesOffPromptsAgainUnlessTheUserDeclined) {
  struct Case {
    bool requested;
    bool hasDenied;
    bool trackingPending;
    bool prompts;
  };
  // A prompt appears if none was requested before, or if tracking is pending and the user has not
  // declined. Row two prompts again for that reason; row three is stopped by the refusal and row
  // four by having nothing to track. Where no prompt appears, the engine sends its tracking
  // updates instead.
  const Case cases[] = {
      {false, false, false, true},
      {true, false, true, true},
      {true, true, true, false},
      {true, false, false, false},
  };
  for (const auto& c : cases) {
    SharedEngine::set(nullptr);
    auto processor = std::make_shared<CountingLocationProcessor>(fake.env());
    // Closes an alert left by the previous pass, before the preferences for this row are written,
    // so that its handler cannot disturb them.
    application->answerAlert(0);
    fake.runUntilIdle();
    manager->servicesEnabled = false;
    AppPreferences::installed().setLocationServicesRequested(c.requested);
    AppPreferences::installed().setTrackingEventIds(c.trackingPending ? std::optional(std::vector<std::string>{"E1"})
                                                                      : std::nullopt);
    processor->setHasDeniedPermission(c.hasDenied);

    EXPECT_FALSE(processor->enableLocationIfPossible());
    fake.runUntilIdle();
    EXPECT_EQ(application->pendingAlert().has_value(), c.prompts) << c.requested << c.hasDenied << c.trackingPending;
    EXPECT_EQ(processor->trackingUpdates, c.prompts ? 0 : 1);
    EXPECT_EQ(processor->askingForPermission(), c.prompts);
  }
}

TEST_F(LocationProcessorAuthorizationTest, PromptButtons) {
  engine().promptToEnableLocationServices();
  EXPECT_TRUE(engine().askingForPermission());
  EXPECT_TRUE(AppPreferences::installed().locationServicesRequested());
  EXPECT_FALSE(application->pendingAlert()) << "shown through a hop to the main queue";
  fake.runUntilIdle();
  auto alert = application->pendingAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title, "Enable Location");
  EXPECT_NE(alert->message.find("urgent events.  Please enable Location Services"), std::string::npos);
  ASSERT_EQ(alert->actions.size(), 2u);
  EXPECT_EQ(alert->actions[0].title, "Cancel");
  EXPECT_EQ(alert->actions[1].title, "Settings");

  ASSERT_TRUE(application->answerAlert("Settings"));
  fake.runUntilIdle();
  EXPECT_FALSE(engine().askingForPermission());
  EXPECT_FALSE(engine().hasDeniedPermission());
  EXPECT_EQ(application->openedURLs(), std::vector<std::string>{kSettingsUrl});

  LogCapture log;
  engine().promptToEnableLocationServices();
  fake.runUntilIdle();
  ASSERT_TRUE(application->answerAlert("Cancel"));
  fake.runUntilIdle();
  EXPECT_TRUE(engine().hasDeniedPermission());
  EXPECT_FALSE(engine().askingForPermission());
  // The count covers both answers, so the single update belongs to Cancel and choosing Settings
  // sent none.
  EXPECT_EQ(engine().trackingUpdates, 1);
  EXPECT_TRUE(log.contains("User dismissed location services enable request."));
}

TEST_F(LocationProcessorAuthorizationTest, PromptWithoutAKeyWindowShowsNothingAndKeepsAsking) {
  application->setHasKeyWindow(false);
  engine().promptToEnableLocationServices();
  fake.runUntilIdle();
  EXPECT_FALSE(application->pendingAlert());
  // The asking flag is raised before the hop to the main queue and lowered by an answer; with no
  // alert there is no answer, so it stays up.
  EXPECT_TRUE(engine().askingForPermission());
}

TEST_F(LocationProcessorAuthorizationTest, PromptInTheBackgroundBecomesTheNotification) {
  application->setState(ApplicationState::Background);
  engine().promptToEnableLocationServices();
  fake.runUntilIdle();
  EXPECT_EQ(notifications->added.size(), 1u);
  EXPECT_FALSE(application->pendingAlert());
  EXPECT_FALSE(engine().askingForPermission());
  // The request stays unrecorded because no alert was seen, which leaves enableLocationIfPossible
  // free to prompt later.
  EXPECT_FALSE(AppPreferences::installed().locationServicesRequested());
}

}  // namespace
}  // namespace klaxo::testing
