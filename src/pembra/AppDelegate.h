#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/ApplicationDelegate.h"
#include "platform/DesktopPlugin.h"
#include "platform/ShellHost.h"
#include "platform/UserNotificationCenter.h"
#include "preferences/AppPreferences.h"

namespace klaxo {

namespace platform {
class Env;
class NotificationRelay;
}  // namespace platform

// The application's delegate: runs the launch sequence, reacts to the
// lifecycle, takes silent area updates and the first opened notification,
// and hands opened URLs to a running browser sign-in. Owns the plug-in.
// Every callback runs on the main queue.
class AppDelegate : public platform::ApplicationDelegate,
                    public platform::AuthorizationFlowManager,
                    public platform::UserNotificationCenterDelegate,
                    public platform::ScriptHostDelegate,
                    public std::enable_shared_from_this<AppDelegate> {
 public:
  static constexpr const char* kPluginBundle = "MacPlugin.bundle";
  static constexpr const char* kPluginPrincipalClass = "MacPlugin.MacPlugin";
  static constexpr const char* kScriptBundle = "main.jsbundle";
  static constexpr const char* kRootComponent = "pembra";
  static constexpr std::size_t kMaximumLogFiles = 2;

  // The services outlive the delegate.
  AppDelegate(platform::Env& env, platform::ShellHost& shell, platform::NotificationRelay& notifications);

  // The launch, in this order: logging; the stored authorization; the REST
  // client and the store; the notifications module; the crash reporter; this
  // delegate as a receiver of opened notifications; the plug-in; the script
  // host; the window. Always true.
  bool willFinishLaunchingWithOptions(platform::Application& application,
                                      const platform::LaunchOptions& options) override;
  std::optional<std::filesystem::path> sourceURLForBridge() override;
  std::filesystem::path applicationDocumentsDirectory() const;

  void applicationDidEnterBackground(platform::Application& application) override;
  void applicationWillEnterForeground(platform::Application& application) override;
  void applicationDidBecomeActive(platform::Application& application) override;
  void applicationDidReceiveMemoryWarning(platform::Application& application) override;
  bool openURL(platform::Application& application, const std::string& url) override;

  void didRegisterForRemoteNotificationsWithDeviceToken(platform::Application& application,
                                                        const std::string& deviceToken) override;
  void didFailToRegisterForRemoteNotificationsWithError(platform::Application& application,
                                                        const Error& error) override;
  void didReceiveRemoteNotification(platform::Application& application, const nlohmann::json& payload,
                                    platform::FetchCompletionHandler completionHandler) override;
  void didReceiveNotificationResponse(platform::UserNotificationCenter& center,
                                      const platform::NotificationResponse& response,
                                      std::function<void()> completionHandler) override;

  void setAuthorizationFlowManagerDelegate(std::weak_ptr<platform::ExternalUserAgentFlow> delegate) override;
  std::shared_ptr<platform::ExternalUserAgentFlow> authorizationFlowManagerDelegate() const override;

  // None when the plug-in could not be loaded.
  std::shared_ptr<platform::DesktopPlugin> macPlugin() const;
  // The words the process was launched with.
  std::vector<std::string> launchArguments() const;
  bool hasReceivedInitialNotification() const { return hasReceivedInitialNotification_.load(); }

  // The application's delegate when it is an AppDelegate (what the bridge
  // reaches through the shared application).
  static std::shared_ptr<AppDelegate> of(const platform::Env& env);

 private:
  void setUpLogging();
  void loadDesktopPlugin();

  platform::Env& env_;
  AppPreferences preferences_{env_};
  platform::ShellHost& shell_;
  platform::NotificationRelay& notifications_;
  mutable std::mutex mutex_;
  std::shared_ptr<platform::DesktopPlugin> macPlugin_;
  std::vector<std::string> launchArguments_;
  std::weak_ptr<platform::ExternalUserAgentFlow> authorizationFlowManagerDelegate_;
  std::atomic<bool> hasReceivedInitialNotification_{false};
};

}  // namespace klaxo
