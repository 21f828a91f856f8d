/*
 * Opens the desktop's session bus and the system bus on the scheduler's main context and main
 * queue, and builds the clients that work over them. connect() sets up the session side in one go;
 * the system side is opened by the first of followLogin(), followBattery() or a direct systemBus()
 * call and shared by the later ones. Where a bus cannot be opened, the clients on it stay null and
 * the host runs on.
 */
#include "DesktopSession.h"

#include <unistd.h>

#include "platform/linux/AsioScheduler.h"
#include "platform/linux/LinuxDevice.h"
#include "platform/logging/Logging.h"

namespace klaxo::host {

using platform::linux_adapter::dbus::BusConnection;
using platform::linux_adapter::dbus::DesktopNotifications;

DesktopSession::DesktopSession(platform::linux_adapter::AsioScheduler& scheduler) : scheduler_(scheduler) {}

// Clients go before the bus they were built on. Spelling the order out also keeps onAction_ alive
// until the notifications that call it are gone; left to themselves, the members would lose
// onAction_ first.
DesktopSession::~DesktopSession() {
  battery_.reset();
  login_.reset();
  systemBus_.reset();
  notifications_.reset();
  bus_.reset();
}

// A failure is not remembered, so the next call tries to open the bus again and logs its own
// withoutIt text.
BusConnection* DesktopSession::systemBus(const char* withoutIt) {
  if (systemBus_) return systemBus_.get();
  auto opened = BusConnection::openSystem(scheduler_.mainContext(), scheduler_.mainQueue(), "klaxo-system");
  if (auto* problem = std::get_if<std::string>(&opened)) {
    Log::info(std::string(withoutIt) + " (" + *problem + ").");
    return nullptr;
  }
  systemBus_ = std::move(std::get<std::unique_ptr<BusConnection>>(opened));
  return systemBus_.get();
}

void DesktopSession::followLogin(platform::linux_adapter::dbus::LoginSessionEvents events) {
  if (systemBus("Screen lock and sleep are not followed") == nullptr) return;
  login_ = std::make_unique<platform::linux_adapter::dbus::LoginSessions>(*systemBus_, std::move(events), ::getuid());
}

void DesktopSession::followBattery(platform::linux_adapter::LinuxDevice& device) {
  if (systemBus("The battery is read from the kernel's files") == nullptr) return;
  battery_ = std::make_unique<platform::linux_adapter::dbus::UPowerBattery>(*systemBus_);
  device.setBatteryReader(battery_->reader());
}

std::optional<std::string> DesktopSession::connect(std::chrono::microseconds timeout) {
  auto opened = BusConnection::openSession(scheduler_.mainContext(), scheduler_.mainQueue(), "klaxo");
  if (auto* problem = std::get_if<std::string>(&opened)) {
    Log::info("Running without a desktop session (" + *problem + "); notifications are logged only.");
    return std::nullopt;
  }
  bus_ = std::move(std::get<std::unique_ptr<BusConnection>>(opened));
  if (auto problem = bus_->requestName(kBusName, timeout)) {
    bus_.reset();
    return "another Klaxo host already runs in this desktop session (" + *problem + ")";
  }
  notifications_ =
      std::make_unique<DesktopNotifications>(*bus_, [this](const std::string& key, const std::string& action) {
        // Read when the action arrives, so a handler set after connect() is still used; until one
        // is set, actions are dropped.
        if (onAction_) onAction_(key, action);
      });
  return std::nullopt;
}

nlohmann::json DesktopSession::status() const {
  return nlohmann::json{{"sessionBus", bus_ != nullptr && bus_->isConnected()},
                        {"busName", bus_ ? nlohmann::json(kBusName) : nlohmann::json(nullptr)},
                        {"notificationServer", notifications_ ? notifications_->serverStatus() : nullptr},
                        {"systemBus", systemBus_ != nullptr && systemBus_->isConnected()}};
}

}  // namespace klaxo::host
