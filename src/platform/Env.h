#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/Device.h"
#include "platform/FileSystem.h"
#include "platform/Scheduler.h"
#include "platform/UserDefaults.h"
#include "platform/memory/NotificationCenter.h"

namespace klaxo::platform {

class Application;
class BrowserLauncher;
class HttpClient;
class Keychain;
class LocationManager;
class LoopbackListenerFactory;
class ObjectStore;
class UserNotificationCenter;

// Build settings with their run-time overrides (host options, environment).
struct BuildSettings {
  std::string defaultApiHost = KLAXO_DEFAULT_API_HOST;
  std::string supportStorageUrl = KLAXO_SUPPORT_STORAGE_URL;
  // Replaces the whole built-in default base URL when set (loopback runs).
  std::string apiUrlDefaultOverride;

  // The built-in default base URL: "https://" + host + "/api" unless overridden.
  std::string defaultApiUrl() const;
};

// The one seam between the core and the platform: every facility the core
// uses is reached through the installed Env. The host installs the Linux one;
// each test installs a fake one. Services are replaced one at a time by
// assigning the member, so a test can wrap a real service to inject a fault.
class Env {
 public:
  std::shared_ptr<Clock> clock;
  std::shared_ptr<Scheduler> scheduler;
  std::shared_ptr<UserDefaults> userDefaults;
  std::shared_ptr<FileSystem> fileSystem;
  std::shared_ptr<Bundle> bundle;
  std::shared_ptr<NotificationCenter> notificationCenter = std::make_shared<NotificationCenter>();
  std::shared_ptr<HttpClient> httpClient;
  std::shared_ptr<Keychain> keychain;
  std::shared_ptr<ObjectStore> objectStore;
  std::shared_ptr<Application> application;
  std::shared_ptr<UserNotificationCenter> userNotificationCenter;
  std::shared_ptr<Device> device;
  // The user's web browser and one-shot listeners on 127.0.0.1, for the
  // browser sign-in.
  std::shared_ptr<BrowserLauncher> browserLauncher;
  std::shared_ptr<LoopbackListenerFactory> loopbackListeners;
  // Makes the location manager when the location engine first needs one (the
  // host may hand out one it made beforehand to feed it fixes).
  std::function<std::shared_ptr<LocationManager>()> locationManagerFactory;
  BuildSettings settings;

  // The installed Env. Aborts with a clear message when none is installed:
  // that is a wiring fault, not a run-time condition.
  static Env& current();
  static std::shared_ptr<Env> installed();
  // Installs env (or none). Only the host's start-up and tests call this.
  static void install(std::shared_ptr<Env> env);
};

}  // namespace klaxo::platform
