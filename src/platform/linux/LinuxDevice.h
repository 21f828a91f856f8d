#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/Device.h"

namespace klaxo::platform::linux_adapter {

// The machine's name: the pretty host name of /etc/machine-info, else the
// host name. Its version text: PRETTY_NAME of /etc/os-release (then
// /usr/lib/os-release), else NAME and VERSION_ID, else "Linux". Read once.
class LinuxDevice : public Device {
 public:
  explicit LinuxDevice(const std::filesystem::path& root = "/");
  std::string name() const override { return name_; }
  std::string systemVersion() const override { return systemVersion_; }
  void setBatteryMonitoringEnabled(bool enabled) override { monitoring_ = enabled; }
  bool isBatteryMonitoringEnabled() const override { return monitoring_; }
  // While monitoring is on, the system's battery as the battery reader
  // tells it (UPower), else as readBatteryLevel does, read afresh on every
  // call; -1 while it is off.
  float batteryLevel() const override;
  // Asked first for the level; none from it means the kernel's files tell.
  // Set once at launch, before another thread reads the level.
  void setBatteryReader(std::function<std::optional<float>()> reader) { batteryReader_ = std::move(reader); }

  // The charge of the system's batteries under a power-supply directory
  // (/sys/class/power_supply): the mean of the batteries' levels (type
  // "Battery", not the "Device" scope of a mouse or headset, not marked
  // absent), each from "capacity" (percent), else energy_now/energy_full,
  // else charge_now/charge_full; a battery whose level cannot be read is
  // left out, and when none can be read the level is -1 (unknown). A
  // machine that lists no system battery runs on external power and has no
  // charge to save: 1.
  static float readBatteryLevel(const std::filesystem::path& powerSupplies);

  // The value of KEY in an environment-style file (KEY=value, the value
  // optionally quoted with ' or ", backslash escapes inside double quotes),
  // bytes that are not UTF-8 replaced by U+FFFD; none when the file or the
  // key is missing or the value is empty.
  static std::optional<std::string> readAssignment(const std::filesystem::path& file, const std::string& key);

 private:
  std::string name_;
  std::string systemVersion_;
  std::filesystem::path powerSupplies_;
  std::atomic<bool> monitoring_{false};
  std::function<std::optional<float>()> batteryReader_;
};

}  // namespace klaxo::platform::linux_adapter
