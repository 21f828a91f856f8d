#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/Error.h"

namespace klaxo::platform {

class Application;

// What the platform hands the delegate at launch: the process's launch
// arguments (`klaxo run LaunchAgent` gives {"LaunchAgent"}).
struct LaunchOptions {
  std::vector<std::string> arguments;
};

// The outcome a background fetch reports to the platform.
// The numbers are the platform's.
enum class BackgroundFetchResult : unsigned { NewData = 0, NoData = 1, Failed = 2 };
using FetchCompletionHandler = std::function<void(BackgroundFetchResult result)>;

// The object through which the platform tells the core that the application
// launches, changes state, is asked to open a URL or receives push traffic.
// Every callback runs on the main queue.
class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;

  virtual bool willFinishLaunchingWithOptions(Application& application, const LaunchOptions& options) = 0;
  virtual void applicationDidBecomeActive(Application& /*application*/) {}
  virtual void applicationDidEnterBackground(Application& /*application*/) {}
  virtual void applicationWillEnterForeground(Application& /*application*/) {}
  virtual void applicationDidReceiveMemoryWarning(Application& /*application*/) {}
  // False when nothing took the URL.
  virtual bool openURL(Application& /*application*/, const std::string& /*url*/) { return false; }

  virtual void didRegisterForRemoteNotificationsWithDeviceToken(Application& /*application*/,
                                                                const std::string& /*deviceToken*/) {}
  virtual void didFailToRegisterForRemoteNotificationsWithError(Application& /*application*/, const Error& /*error*/) {}
  // A push payload as the platform delivers it; the completion must be
  // called once by whoever takes the push on, so an override may keep it.
  // NOLINTNEXTLINE(performance-unnecessary-value-param)
  virtual void didReceiveRemoteNotification(Application& /*application*/, const nlohmann::json& /*payload*/,
                                            FetchCompletionHandler /*completionHandler*/) {}
};

// Something that can resume a browser sign-in from the URL the browser was
// sent back to (the sign-in module's running flow).
class ExternalUserAgentFlow {
 public:
  virtual ~ExternalUserAgentFlow() = default;
  // True when url belongs to this flow and resumed it. Main queue.
  virtual bool resumeExternalUserAgentFlowWithURL(const std::string& url) = 0;
};

// The application delegate's side of a browser sign-in: the sign-in module
// registers its running flow here each time it starts one. Held weakly: the
// registration lapses when the flow goes away.
class AuthorizationFlowManager {
 public:
  virtual ~AuthorizationFlowManager() = default;
  virtual void setAuthorizationFlowManagerDelegate(std::weak_ptr<ExternalUserAgentFlow> delegate) = 0;
  virtual std::shared_ptr<ExternalUserAgentFlow> authorizationFlowManagerDelegate() const = 0;
};

}  // namespace klaxo::platform
