#pragma once

#include <atomic>
#include <filesystem>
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
  // The battery: not read yet on Linux; reports an unknown level.
  void setBatteryMonitoringEnabled(bool enabled) override { monitoring_ = enabled; }
  bool isBatteryMonitoringEnabled() const override { return monitoring_; }
  float batteryLevel() const override { return -1.0F; }

  // The value of KEY in an environment-style file (KEY=value, the value
  // optionally quoted with ' or ", backslash escapes inside double quotes);
  // none when the file or the key is missing or the value is empty.
  static std::optional<std::string> readAssignment(const std::filesystem::path& file, const std::string& key);

 private:
  std::string name_;
  std::string systemVersion_;
  std::atomic<bool> monitoring_{false};
};

}  // namespace klaxo::platform::linux_adapter
