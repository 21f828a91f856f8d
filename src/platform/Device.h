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
};

}  // namespace klaxo::platform
