#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/Env.h"
#include "platform/linux/DesktopUserNotificationCenter.h"
#include "platform/linux/dbus/DesktopNotifications.h"
#include "platform/sim/RouteReplayer.h"
#include "platform/sim/SimulatedApplication.h"
#include "platform/sim/SimulatedDevice.h"
#include "platform/sim/SimulatedNotificationCenter.h"
#include "platform/sim/SoftwareLocationManager.h"

namespace klaxo::host {

struct SimulatorOptions {
  std::string locationAuthorization;  // empty: not determined
  std::string alertAnswer;            // empty: alerts wait for `klaxo ctl alert`
  std::string battery;                // empty: the system's level
  std::string route;                  // a GPX file replayed from the start
  std::string pushToken;              // empty: none until `klaxo ctl push-token`
  std::string notifications;          // empty: allow
  double routeSpeedFactor = 1.0;
};

// None when token can be a push token, otherwise why not.
std::optional<std::string> checkedPushToken(const std::string& token);

// What a desktop lacks, simulated for the host: the application (state,
// alerts), the location manager and its fix sources, a battery level. Installs itself into
// the Env and answers the control commands. Runs on the main queue. With the
// desktop's notifications, notifications and alerts are shown there too, an
// alert's buttons as the notification's actions.
class Simulator {
 public:
  explicit Simulator(platform::Env& env, platform::linux_adapter::dbus::DesktopNotifications* desktop = nullptr);

  // Error text when an option is not understood.
  std::optional<std::string> configure(const SimulatorOptions& options);
  // Starts what the options ask for (a route replay). Main queue.
  std::optional<std::string> start(const SimulatorOptions& options);

  // One control command, already split: {"app", "inactive"}, {"location",
  // "set", "1.5", "2.5"}, ... Main queue.
  nlohmann::json handle(const std::vector<std::string>& command);
  nlohmann::json status() const;

  platform::sim::SimulatedApplication& application() { return *application_; }
  platform::sim::SoftwareLocationManager& locationManager() { return *location_; }
  // Fixes come from elsewhere (gpsd): `ctl location` then refuses to set
  // positions or replay routes, naming the source.
  void setFixSource(std::string name) { fixSource_ = std::move(name); }
  // The person clicked one of our desktop notifications or chose an action.
  void desktopAction(const std::string& key, const std::string& action);

 private:
  nlohmann::json app(const std::vector<std::string>& command);
  nlohmann::json location(const std::vector<std::string>& command);
  nlohmann::json setFix(const std::vector<std::string>& command);
  nlohmann::json replay(const std::string& file, double speedFactor);
  nlohmann::json alert(const std::vector<std::string>& command);
  nlohmann::json battery(const std::vector<std::string>& command);
  nlohmann::json batteryStatus() const;
  nlohmann::json push(const std::vector<std::string>& command);
  nlohmann::json pushToken(const std::vector<std::string>& command);
  nlohmann::json pushError(const std::vector<std::string>& command);
  nlohmann::json notificationResponse(const std::vector<std::string>& command);
  nlohmann::json notifications(const std::vector<std::string>& command);
  nlohmann::json openUrl(const std::vector<std::string>& command);
  nlohmann::json memoryWarning(const std::vector<std::string>& command);
  nlohmann::json notificationStatus() const;
  void mirrorAlertsOn(platform::linux_adapter::dbus::DesktopNotifications& desktop);

  platform::Env& env_;
  std::shared_ptr<platform::sim::SimulatedApplication> application_;
  std::shared_ptr<platform::sim::SoftwareLocationManager> location_;
  std::shared_ptr<platform::sim::SimulatedDevice> device_;
  std::shared_ptr<platform::sim::SimulatedNotificationCenter> notificationCenter_;
  std::shared_ptr<platform::linux_adapter::DesktopUserNotificationCenter> desktopCenter_;
  std::size_t pushesDelivered_ = 0;
  // The fetch result the application reported for the last push, as text;
  // "pending" until it does.
  std::shared_ptr<std::string> lastFetchResult_ = std::make_shared<std::string>("none");
  std::unique_ptr<platform::sim::RouteReplayer> replayer_;
  std::string fixSource_;  // empty: the simulator's own
};

}  // namespace klaxo::host
