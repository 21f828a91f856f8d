#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/linux/dbus/BusConnection.h"
#include "platform/linux/dbus/DesktopNotifications.h"
#include "platform/linux/dbus/LoginSessions.h"
#include "platform/linux/dbus/UPowerBattery.h"

namespace klaxo::platform::linux_adapter {
class AsioScheduler;
class LinuxDevice;
}  // namespace klaxo::platform::linux_adapter

namespace klaxo::host {

// The host's place on the desktop session's bus: the one well-known name a
// host may own there, and the desktop's notification server. Without a
// session bus (a server, a test) the host runs on: notifications are logged.
class DesktopSession {
 public:
  // The name a running host owns on the session bus.
  static constexpr const char* kBusName = "com.tarvel.pembra.Klaxo";
  using ActionHandler = platform::linux_adapter::dbus::DesktopNotifications::ActionHandler;

  explicit DesktopSession(platform::linux_adapter::AsioScheduler& scheduler);
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  // Connects and claims the bus name. Why the host must not run (another host
  // owns the name), or none; having no session bus is no reason.
  std::optional<std::string> connect(std::chrono::microseconds timeout = std::chrono::seconds(10));

  // Follows this user's screen lock and the machine's sleep through logind
  // on the system bus; without one (a container) nothing is followed.
  void followLogin(platform::linux_adapter::dbus::LoginSessionEvents events);

  // Reads the system battery from UPower on the system bus, when it is
  // there, before the kernel's files.
  void followBattery(platform::linux_adapter::LinuxDevice& device);

  // None without a session bus.
  platform::linux_adapter::dbus::DesktopNotifications* notifications() const { return notifications_.get(); }
  // Where clicks and actions on our notifications go (main queue).
  void setActionHandler(ActionHandler handler) { onAction_ = std::move(handler); }

  // {"sessionBus", "busName", "notificationServer", "systemBus"} for `klaxo ctl status`.
  nlohmann::json status() const;

  // The system bus, opened at first use; none without one (logged with
  // what cannot be done then).
  platform::linux_adapter::dbus::BusConnection* systemBus(const char* withoutIt);

 private:
  platform::linux_adapter::AsioScheduler& scheduler_;
  std::unique_ptr<platform::linux_adapter::dbus::BusConnection> bus_;
  std::unique_ptr<platform::linux_adapter::dbus::DesktopNotifications> notifications_;
  std::unique_ptr<platform::linux_adapter::dbus::BusConnection> systemBus_;
  std::unique_ptr<platform::linux_adapter::dbus::LoginSessions> login_;
  std::unique_ptr<platform::linux_adapter::dbus::UPowerBattery> battery_;
  ActionHandler onAction_;
};

}  // namespace klaxo::host
