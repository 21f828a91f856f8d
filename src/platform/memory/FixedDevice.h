#pragma once

#include <string>

#include "platform/Device.h"

namespace klaxo::platform {

// A device whose texts are given: tests and the simulator.
class FixedDevice : public Device {
 public:
  FixedDevice(std::string name, std::string systemVersion)
      : name_(std::move(name)), systemVersion_(std::move(systemVersion)) {}
  std::string name() const override { return name_; }
  std::string systemVersion() const override { return systemVersion_; }

 private:
  const std::string name_;
  const std::string systemVersion_;
};

}  // namespace klaxo::platform
