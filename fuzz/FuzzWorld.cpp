/*
 * Builds the one process-wide platform that the fuzz targets share and returns it to rest between
 * inputs. The constructor fits the fake environment with its store, HTTP client, application and
 * location manager. A target may then sign in and start work, and settle() drains that work.
 * Preferences, authorization and the virtual clock carry over from one input to the next.
 */
#include "FuzzWorld.h"

#include "pembra/Rest/OAuth/OAuth2Utils.h"
#include "platform/ObjectStore.h"
#include "platform/logging/Logging.h"
#include "preferences/AppPreferences.h"

namespace klaxo::fuzz {

World& World::shared() {
  static World world;
  return world;
}

World::World() : http_(std::make_shared<platform::fake::ScriptedHttpClient>()) {
  auto& env = fake_.env();
  env.objectStore->addSQLiteStore(env.fileSystem->documentsDirectory() / "KlaxoMobile.sqlite");
  env.httpClient = http_;
  env.application =
      std::make_shared<platform::sim::SimulatedApplication>(env.scheduler->mainQueue(), *env.notificationCenter);
  env.userNotificationCenter = std::make_shared<platform::fake::RecordingUserNotificationCenter>();
  platform::sim::SoftwareLocationSettings settings;
  settings.authorizationStatus = platform::LocationAuthorizationStatus::AuthorizedAlways;
  locationManager_ = std::make_shared<platform::sim::SoftwareLocationManager>(env.scheduler->mainQueue(), settings);
  // Each call hands out this same manager, already authorized.
  env.locationManagerFactory = [manager = locationManager_] { return manager; };
  // A request that no target scripted an answer for is refused at once
  // rather than held for ever.
  http_->setHandler([](const platform::HttpRequest&) -> std::optional<platform::HttpResult> {
    return platform::fake::makeJsonResponse(503, R"({"error":"unavailable"})");
  });
  AppPreferences::installed().setApiUrl(std::string("https://acme.example/api"));
}

void World::signIn() {
  AppPreferences::installed().setUserId(std::string("u1"));
  // Expiry is in milliseconds: a clock at 1000 s gives (1000 + 86400) * 1000 = 87400000.
  const auto dayLater = static_cast<std::int64_t>((env().clock->secondsSince1970() + 86400) * 1000);
  OAuth2Utils::setAuthorization(OAuth2Utils::authToKeychain("access-1", "refresh-1", dayLater, std::nullopt));
}

void World::settle() {
  fake_.runUntilIdle();
  // Longer than any delay the engine sets (presence updates wait 3 s).
  fake_.advance(60);
  // Cleared only after the clock has moved, so requests sent by delayed work go too.
  http_->clearRequests();
  Logging::shared().flush();
}

}  // namespace klaxo::fuzz
