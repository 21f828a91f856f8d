#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "platform/Device.h"

namespace klaxo::platform::sim {

// The machine's device with a battery level the simulator may set in place
// of the system's (`klaxo run --battery`, `klaxo ctl battery`). Names,
// versions and the monitoring switch are the system device's; while
// monitoring is off the level is -1, as on the system device. Safe from any
// thread.
class SimulatedDevice : public Device {
 public:
  explicit SimulatedDevice(std::shared_ptr<Device> system) : system_(std::move(system)) {}

  std::string name() const override { return system_->name(); }
  std::string systemVersion() const override { return system_->systemVersion(); }
  void setBatteryMonitoringEnabled(bool enabled) override { system_->setBatteryMonitoringEnabled(enabled); }
  bool isBatteryMonitoringEnabled() const override { return system_->isBatteryMonitoringEnabled(); }
  float batteryLevel() const override;

  // The level to report instead of the system's (0 to 1, or -1 unknown);
  // none goes back to the system's.
  void setSimulatedLevel(std::optional<float> level);
  std::optional<float> simulatedLevel() const;

  // A level as the command line gives it: a number from 0 to 1, or -1.
  static std::optional<float> parseLevel(const std::string& text);

 private:
  const std::shared_ptr<Device> system_;
  mutable std::mutex mutex_;
  std::optional<float> simulated_;
};

}  // namespace klaxo::platform::sim
