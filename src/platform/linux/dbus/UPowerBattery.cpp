/*
 * Keeps one atomic float up to date from UPower's display device, so that other threads can read
 * the charge without touching the bus. A new owner first withdraws the level, then readAll fetches
 * all properties; after that, onPropertiesChanged merges each change into the stored values. Both
 * go through apply, which parses, and publish, which turns type, presence and percentage into the
 * one number.
 */
#include "platform/linux/dbus/UPowerBattery.h"

#include <cmath>
#include <limits>

#include "platform/logging/Logging.h"

namespace klaxo::platform::linux_adapter::dbus {
namespace {

constexpr const char* kUPower = "org.freedesktop.UPower";
constexpr const char* kDisplayDevice = "/org/freedesktop/UPower/devices/DisplayDevice";
constexpr const char* kDevice = "org.freedesktop.UPower.Device";
constexpr std::uint32_t kTypeBattery = 2;
// NaN marks "no answer" inside the same float that holds the charge, so a reader needs no second
// flag that could disagree with it.
constexpr float kNotKnown = std::numeric_limits<float>::quiet_NaN();

}  // namespace

UPowerBattery::UPowerBattery(BusConnection& systemBus)
    : bus_(systemBus), level_(std::make_shared<std::atomic<float>>(kNotKnown)) {
  changed_ = bus_.subscribe(SignalMatch{kDisplayDevice, "org.freedesktop.DBus.Properties", "PropertiesChanged"},
                            [this](sd_bus_message* signal) { onPropertiesChanged(signal); });
  ownerWatch_ = bus_.watchOwner(kUPower, [this](const std::string& owner) { ownerChanged(owner); });
}

UPowerBattery::~UPowerBattery() {
  *alive_ = false;
  // Functions from reader() share this float and may still be called later; from here on they
  // answer none.
  level_->store(kNotKnown);
}

namespace {

std::optional<float> levelIn(const std::atomic<float>& stored) {
  // Loaded once, so the value tested is also the value returned even if the main queue stores
  // another in between.
  const float level = stored.load();
  if (std::isnan(level)) return std::nullopt;
  return level;
}

}  // namespace

std::optional<float> UPowerBattery::level() const { return levelIn(*level_); }

std::function<std::optional<float>()> UPowerBattery::reader() const {
  // Captures the shared float and not this, which is what lets the function outlive the object.
  return [level = level_] { return levelIn(*level); };
}

void UPowerBattery::ownerChanged(const std::string& owner) {
  owner_ = owner;
  ++generation_;
  // Withdrawn before the new read starts, so the level of the former owner is not shown while the
  // answer is pending.
  known_ = false;
  publish();
  if (owner.empty()) {
    Log::info("No UPower on the system bus; the battery is read from the kernel's files.");
    return;
  }
  readAll();
}

void UPowerBattery::readAll() {
  const auto generation = generation_;
  std::weak_ptr<bool> alive = alive_;
  bus_.call(
      MethodTarget{kUPower, kDisplayDevice, "org.freedesktop.DBus.Properties", "GetAll"},
      [](sd_bus_message* message) { return sd_bus_message_append(message, "s", kDevice); }, std::chrono::seconds(10),
      [this, alive, generation](sd_bus_message* reply, const std::optional<BusError>& error) {
        if (alive.expired() || generation != generation_) return;
        if (error || !apply(reply)) {
          Log::warning("UPower did not tell the display device (" +
                       (error ? error->message : std::string("not a property list")) +
                       "); the battery is read from the kernel's files.");
          return;
        }
        // Set only after a complete list; changes that arrive earlier are dropped, as they may
        // name just some properties and would be merged into values this owner did not send.
        known_ = true;
        publish();
      });
}

void UPowerBattery::onPropertiesChanged(sd_bus_message* signal) {
  if (!sentBy(signal, owner_) || !known_) return;
  const char* interface = nullptr;
  // The signal starts with the name of the interface that changed; reading it also moves the
  // message on to the property list apply expects.
  if (sd_bus_message_read(signal, "s", &interface) < 0 || std::string(interface) != kDevice) return;
  if (!apply(signal)) {
    Log::warning("UPower sent display device changes that are not a property list; ignored.");
    return;
  }
  publish();
}

bool UPowerBattery::apply(sd_bus_message* properties) {
  if (sd_bus_message_enter_container(properties, 'a', "{sv}") <= 0) return false;
  // Work starts from the stored values and is written back only once the whole list was read. A
  // change that names just Percentage thus keeps type and presence, and a list that breaks off
  // changes nothing.
  std::uint32_t type = type_;
  double percentage = percentage_;
  int present = present_ ? 1 : 0;
  int entered = 0;
  while ((entered = sd_bus_message_enter_container(properties, 'e', "sv")) > 0) {
    const char* name = nullptr;
    if (sd_bus_message_read(properties, "s", &name) < 0) return false;
    const std::string key = name;
    bool read = true;
    if (key == "Type") {
      read = readVariant(properties, "u", type);
    } else if (key == "Percentage") {
      read = readVariant(properties, "d", percentage);
    } else if (key == "IsPresent") {
      read = readVariant(properties, "b", present);
    } else if (sd_bus_message_skip(properties, "v") < 0) {
      return false;
    }
    if (!read) Log::warning("UPower's " + key + " has another type than it should; ignored.");
    // sd-bus refuses to leave a container with content unread, which is why the values of unknown
    // properties are skipped above.
    if (sd_bus_message_exit_container(properties) < 0) return false;
  }
  if (entered < 0 || sd_bus_message_exit_container(properties) < 0) return false;
  type_ = type;
  percentage_ = percentage;
  present_ = present != 0;
  return true;
}

void UPowerBattery::publish() {
  if (!known_) {
    level_->store(kNotKnown);
    return;
  }
  if (type_ != kTypeBattery || !present_) {
    level_->store(1.0F);  // no system battery: external power
    return;
  }
  // A percentage of 42 is stored as 0.42, one of 130 as -1. The -1 differs from NaN: UPower did
  // answer, so level() returns a value and not none.
  const bool usable = std::isfinite(percentage_) && percentage_ >= 0 && percentage_ <= 100;
  level_->store(usable ? static_cast<float>(percentage_ / 100.0) : -1.0F);
}

}  // namespace klaxo::platform::linux_adapter::dbus
