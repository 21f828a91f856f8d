#pragma once

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "pembra/TokenRefreshGate.h"
#include "platform/script/ScriptModule.h"
#include "preferences/AppPreferences.h"

namespace klaxo {

enum class LogKind : unsigned;
namespace platform {
class Env;
enum class LocationAuthorizationStatus : int;
}  // namespace platform

// The bridge module through which the script drives the core: the signed-in
// context, the tokens in both directions, logging from the script and
// sign-out. Exported to the script as "KLX"; created on the main queue.
// KLX.cpp holds its frame and state; its methods live in files by concern:
// KLXSession.cpp (sign-in context and tokens), KLXDevice.cpp (push
// registration and areas), KLXTracking.cpp (event tracking and panic data),
// KLXSupport.cpp (logging and the support log bundle), KLXShell.cpp (hiding a
// launch agent, the native status).
class KLX : public platform::ScriptModule {
 public:
  static std::string moduleName() { return ""; }

  KLX();

  // The most recently initialised module, or none.
  static std::shared_ptr<KLX> sharedInstance();
  // Sends "onAuthorizationContextUpdated" when a module exists and the
  // script listens.
  static void onAuthorizationContextUpdated();
  // The context handed to the script: "accessToken", and "refreshToken" and
  // "expiresAt" (milliseconds) when the last token response has them.
  static std::optional<nlohmann::json> resolveAuthorizationContext();
  static void resolveAuthorizationContextWithResolver(const platform::Resolve& resolve);

  // The process-wide level of this module's own messages (starts at info).
  static unsigned bridgeLogLevel();
  static void setBridgeLogLevel(unsigned level);

  bool hasListeners() const { return hasListeners_.load(); }

  void initialize() override;
  std::vector<std::string> supportedEvents() const override { return {"onAuthorizationContextUpdated"}; }
  void startObserving() override { hasListeners_ = true; }
  void stopObserving() override { hasListeners_ = false; }

 private:
  // The frame the method files share (KLX.cpp). The module is made by the
  // script host, which passes no services: this is its one global lookup.
  static platform::Env& environment();
  static AppPreferences preferences();
  static platform::Queue& mainQueue();
  static void bridgeLog(LogKind kind, std::string text);
  // Serialises getAuthorizationContext across the process.
  static std::shared_ptr<TokenRefreshGate> tokenRefreshGate();

  // KLXSession.cpp
  void exportSessionMethods();
  void logout(const platform::Resolve& resolve, const platform::Reject& reject);
  void contextUpdated(const nlohmann::json& context, const platform::Resolve& resolve, const platform::Reject& reject);
  void updateAuthorizationContext(const nlohmann::json& context, const platform::Resolve& resolve,
                                  const platform::Reject& reject);
  void getAuthorizationContext(const platform::Resolve& resolve, const platform::Reject& reject);
  void refreshThenResolve(const platform::Resolve& resolve, const platform::Reject& reject);

  // KLXDevice.cpp
  void exportDeviceMethods();
  void registerDevice(const std::optional<std::string>& registrationId, bool skipLocationServicesRequest,
                      const platform::Resolve& resolve, const platform::Reject& reject);
  void refreshAois(const platform::Resolve& resolve);
  void getUserDeviceId(const platform::Resolve& resolve, const platform::Reject& reject);

  // KLXShell.cpp
 public:
  // The native status's table entries.
  static std::string backgroundLocationStatus(platform::LocationAuthorizationStatus status);
  static std::string pushNotificationsStatus(bool registeredForRemoteNotifications, bool granted);

 private:
  void exportShellMethods();
  void hideIfLaunchAgent(const platform::Resolve& resolve, const platform::Reject& reject);
  void getNativeStatus(const platform::Resolve& resolve, const platform::Reject& reject);

  // KLXTracking.cpp
  void exportTrackingMethods();
  void sendTrackingUpdate(const std::string& eventId, const std::string& eventType, const platform::Resolve& resolve,
                          const platform::Reject& reject);
  void attemptToStartActiveTracking(const std::string& eventId, const std::optional<std::string>& eventType,
                                    const std::optional<std::string>& panicData, const platform::Resolve& resolve,
                                    const platform::Reject& reject);

  // KLXSupport.cpp
  void exportSupportMethods();
  void log(const std::string& level, const std::string& message, const platform::Resolve& resolve,
           const platform::Reject& reject);
  void setLogLevel(const std::string& level, const platform::Resolve& resolve, const platform::Reject& reject);
  void bundleLogs(const std::string& deviceInfo, bool includeLogs, const platform::Resolve& resolve,
                  const platform::Reject& reject);

  std::atomic<bool> hasListeners_{false};
};

}  // namespace klaxo
