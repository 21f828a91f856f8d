#pragma once

#include <memory>

namespace klaxo {
class AoIDebugHelper;
class DeviceRegistrar;
class LocationProcessor;
class LogSubmitter;
class OAuth2Utils;
class PushNotificationModule;
namespace platform {
class Env;
}  // namespace platform
}  // namespace klaxo

namespace klaxo::host {

// What `klaxo run` is made of, built once at launch over its Env: the store
// (opened here), the authorization state, the registrar, the location engine
// with its way to the server and its development-mode status text, the
// support submitter and the notifications module. The script host makes its modules without arguments; their
// shared-instance accessors hand out what is built here. The Env outlives
// the graph; destroying the graph withdraws what it installed.
class AppGraph {
 public:
  explicit AppGraph(platform::Env& env);
  ~AppGraph();
  AppGraph(const AppGraph&) = delete;
  AppGraph& operator=(const AppGraph&) = delete;

  platform::Env& env() const { return env_; }
  const std::shared_ptr<OAuth2Utils>& authorization() const { return authorization_; }
  const std::shared_ptr<DeviceRegistrar>& registrar() const { return registrar_; }
  const std::shared_ptr<LocationProcessor>& engine() const { return engine_; }
  const std::shared_ptr<LogSubmitter>& supportSubmitter() const { return supportSubmitter_; }
  const std::shared_ptr<AoIDebugHelper>& debugHelper() const { return debugHelper_; }
  // None without an application or a notification centre (a bare run).
  const std::shared_ptr<PushNotificationModule>& notifications() const { return notifications_; }

 private:
  platform::Env& env_;
  std::shared_ptr<OAuth2Utils> authorization_;
  std::shared_ptr<DeviceRegistrar> registrar_;
  std::shared_ptr<LocationProcessor> engine_;
  std::shared_ptr<LogSubmitter> supportSubmitter_;
  std::shared_ptr<AoIDebugHelper> debugHelper_;
  std::shared_ptr<PushNotificationModule> notifications_;
};

}  // namespace klaxo::host
