#pragma once

#include <atomic>
#include <string>

#include "platform/Device.h"

namespace klaxo::platform {

// A device whose texts are given and whose battery level is set by hand:
// tests and the simulator.
class FixedDevice : public Device {
 public:
  FixedDevice(std::string name, std::string systemVersion)
      : name_(std::move(name)), systemVersion_(std::move(systemVersion)) {}
  std::string name() const override { return name_; }
  std::string systemVersion() const override { return systemVersion_; }

  void setBatteryMonitoringEnabled(bool enabled) override { monitoring_ = enabled; }
  bool isBatteryMonitoringEnabled() const override { return monitoring_; }
  float batteryLevel() const override { return monitoring_ ? level_.load() : -1.0F; }
  // The level reported while monitoring is on (-1: unknown).
  void setBatteryLevel(float level) { level_ = level; }

 private:
  std::atomic<bool> monitoring_{false};
  std::atomic<float> level_{1.0F};
  const std::string name_;
  const std::string systemVersion_;
};

}  // namespace klaxo::platform
