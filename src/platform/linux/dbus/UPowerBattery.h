#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/dbus/BusConnection.h"

namespace klaxo::platform::linux_adapter::dbus {

// The system battery as UPower (org.freedesktop.UPower, system bus) tells
// it: the display device, the composite of the system's batteries, read
// once and followed through its property changes. Only a present battery of
// type Battery counts: a desktop's display device reports a charge of 0
// with no battery present, and peripherals are other devices. Follows UPower
// as it comes and goes; its state is kept on the main queue and read from
// any thread.
class UPowerBattery {
 public:
  explicit UPowerBattery(BusConnection& systemBus);
  ~UPowerBattery();
  UPowerBattery(const UPowerBattery&) = delete;
  UPowerBattery& operator=(const UPowerBattery&) = delete;

  // The charge from 0 to 1; 1 on a machine without a system battery (it runs
  // on external power); -1 when UPower tells a battery without a usable
  // charge. None while UPower is not there or has not answered: the kernel's
  // files tell then. Any thread.
  std::optional<float> level() const;
  // level() as a function that may outlive this object (it then answers
  // none, so the kernel's files tell).
  std::function<std::optional<float>()> reader() const;

 private:
  void ownerChanged(const std::string& owner);
  void readAll();
  void onPropertiesChanged(sd_bus_message* signal);
  // Reads an a{sv} of the device's properties, at its start.
  bool apply(sd_bus_message* properties);
  void publish();

  BusConnection& bus_;
  std::string owner_;
  std::uint64_t generation_ = 0;
  bool known_ = false;  // the device's properties were read from this owner
  std::uint32_t type_ = 0;
  double percentage_ = 0;
  bool present_ = false;
  std::shared_ptr<std::atomic<float>> level_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  BusSubscription changed_;
  BusSubscription ownerWatch_;
};

}  // namespace klaxo::platform::linux_adapter::dbus
