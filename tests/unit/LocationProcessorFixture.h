/*
 * Gives the location engine tests a complete fake environment and an engine whose entry points can
 * be counted. The fixture's constructor puts the fakes into the environment, and engine() then
 * builds one engine on top of them and publishes it as the shared one. Tests steer it through
 * preferences, the fake manager and the virtual clock, and preferences that the engine loads at
 * construction must be set before engine() is first called.
 */
#pragma once

#include <gtest/gtest.h>

#include "CountingStore.h"
#include "Klaxo/LocationProcessor.h"
#include "LogCapture.h"
#include "env/FakeEnv.h"
#include "pembra/Registration/DeviceRegistrar.h"
#include "pembra/Registration/DeviceRegistration.h"
#include "pembra/Rest/OAuth/OAuth2Utils.h"
#include "pembra/SharedEngine.h"
#include "platform/fake/FakeLocationManager.h"
#include "platform/fake/RecordingUserNotificationCenter.h"
#include "platform/fake/ScriptedHttpClient.h"
#include "platform/sim/SimulatedApplication.h"
#include "preferences/AppPreferences.h"

namespace klaxo::testing {

// The engine with the entry points that are not built yet counted instead.
class CountingLocationProcessor : public LocationProcessor {
 public:
  explicit CountingLocationProcessor(platform::Env& env)
      : LocationProcessor(env, restEngineServers(env, DeviceRegistration::registrar())) {}
  // Being virtual, this also catches calls the base class makes to itself. The call is counted
  // even while sendsPresence is false and nothing goes out.
  void sendPresenceUpdate() override {
    ++presenceUpdates;
    if (sendsPresence) LocationProcessor::sendPresenceUpdate();
  }
  void sendAllTrackingUpdates() override {
    ++trackingUpdates;
    if (tracks) LocationProcessor::sendAllTrackingUpdates();
  }
  void startForegroundTracking() override {
    ++foregroundTrackingStarts;
    if (tracks) LocationProcessor::startForegroundTracking();
  }
  std::vector<AOI> updateCoreDataWithAOIs(const std::vector<TransientAOI>& aois) override {
    // The step is noted before the base call, so steps triggered inside that call are listed after
    // it.
    shutdownSteps.push_back(aois.empty() ? "areas emptied" : "areas stored");
    return LocationProcessor::updateCoreDataWithAOIs(aois);
  }
  void shutdownLocationServices() override {
    shutdownSteps.push_back("location services");
    LocationProcessor::shutdownLocationServices();
  }
  void shutdownTrackingServices() override {
    shutdownSteps.push_back("tracking");
    LocationProcessor::shutdownTrackingServices();
  }

  // Whether sendPresenceUpdate and the tracking entry points do their work
  // besides being counted.
  bool sendsPresence = false;
  bool tracks = false;
  int presenceUpdates = 0;
  int trackingUpdates = 0;
  int foregroundTrackingStarts = 0;
  // The area, location and tracking shutdown calls, in order.
  std::vector<std::string> shutdownSteps;
};

class LocationProcessorTest : public ::testing::Test {
 protected:
  LocationProcessorTest() {
    auto& env = fake.env();
    env.objectStore->addSQLiteStore(storePath());
    env.httpClient = http;
    env.application = application;
    env.userNotificationCenter = notifications;
    // The lambda holds its own shared pointer to the manager rather than the fixture, so each
    // engine built from this environment gets the same fake.
    env.locationManagerFactory = [manager = manager] { return manager; };
    AppPreferences::installed().setApiUrl(std::string("https://acme.example/api"));
  }
  ~LocationProcessorTest() override {
    // The shared slot also owns the engine, which was built on the environment inside fake.
    // Emptying it here keeps that engine from outliving the environment.
    SharedEngine::set(nullptr);
    OAuth2Utils::resetSharedInstanceForTesting();
  }

  std::filesystem::path storePath() { return fake.env().fileSystem->documentsDirectory() / "KlaxoMobile.sqlite"; }

  // The engine, created on first use (after a test set its preferences).
  CountingLocationProcessor& engine() {
    if (!engine_) {
      engine_ = std::make_shared<CountingLocationProcessor>(fake.env());
      SharedEngine::set(engine_);
    }
    return *engine_;
  }

  void signIn() {
    AppPreferences::installed().setUserId(std::string("u1"));
    // Expiry is in milliseconds and one hour ahead on the fake clock: at second 1000 it would be
    // 4600000.
    auto expiresAt = static_cast<std::int64_t>((fake.env().clock->secondsSince1970() + 3600) * 1000);
    OAuth2Utils::setAuthorization(OAuth2Utils::authToKeychain("access-1", "refresh-1", expiresAt, std::nullopt));
  }

  // Presence active with the given areas stored and their regions monitored.
  void activate(const std::vector<TransientAOI>& areas) {
    // Areas are stored before permission is granted, because enabling presence sets up regions
    // from what is stored.
    engine().updateCoreDataWithAOIs(areas);
    manager->status = platform::LocationAuthorizationStatus::AuthorizedAlways;
    engine().createLocationManagerIfNeeded();
    // A failed ASSERT leaves this helper but not the calling test, which carries on.
    ASSERT_TRUE(engine().enableLocationBasedOnAuthorizationStatus(3));
  }

  std::vector<std::string> storedIds() {
    std::vector<std::string> ids;
    for (const auto& aoi : engine().fetchCurrentAOIs()) ids.push_back(aoi.id().value_or("?"));
    return ids;
  }

  // Declared first because application is initialised from it, and members are destroyed in
  // reverse, so the engine goes before the environment.
  platform::fake::FakeEnv fake;
  std::shared_ptr<platform::fake::FakeLocationManager> manager =
      std::make_shared<platform::fake::FakeLocationManager>();
  std::shared_ptr<platform::sim::SimulatedApplication> application =
      std::make_shared<platform::sim::SimulatedApplication>(fake.env().scheduler->mainQueue(),
                                                            *fake.env().notificationCenter);
  std::shared_ptr<platform::fake::RecordingUserNotificationCenter> notifications =
      std::make_shared<platform::fake::RecordingUserNotificationCenter>();
  std::shared_ptr<platform::fake::ScriptedHttpClient> http = std::make_shared<platform::fake::ScriptedHttpClient>();

 private:
  std::shared_ptr<CountingLocationProcessor> engine_;
};

}  // namespace klaxo::testing
