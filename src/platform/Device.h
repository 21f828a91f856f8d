#pragma once

#include <string>

namespace klaxo::platform {

// What the device says about itself. Safe from any thread.
class Device {
 public:
  virtual ~Device() = default;
  // The name the user gave the machine.
  virtual std::string name() const = 0;
  // The operating system's version text.
  virtual std::string systemVersion() const = 0;

  // The battery level is read only while monitoring is on.
  virtual void setBatteryMonitoringEnabled(bool enabled) = 0;
  virtual bool isBatteryMonitoringEnabled() const = 0;
  // The charge as a fraction from 0 to 1, or -1 when it is not known
  // (monitoring off, no battery the system can read).
  virtual float batteryLevel() const = 0;
};

}  // namespace klaxo::platform
