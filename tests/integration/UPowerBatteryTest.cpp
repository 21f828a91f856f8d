#include <gtest/gtest.h>

#include "SystemBusTest.h"
#include "platform/linux/LinuxDevice.h"
#include "platform/linux/dbus/UPowerBattery.h"

namespace klaxo::integration {
namespace {

using platform::linux_adapter::dbus::UPowerBattery;

constexpr const char* kUPower = "org.freedesktop.UPower";
constexpr const char* kDisplayDevice = "/org/freedesktop/UPower/devices/DisplayDevice";

// UPower played by python3-dbusmock's template on a bus of the test's own,
// which stands for the system bus.
class UPowerBatteryTest : public SystemBusTest {
 protected:
  void startUPower() {
    upower = bus.startSystemMock("upower", "upower");
    ASSERT_TRUE(bus.waitForName(kUPower));
  }
  void mock(std::vector<std::string> call) {
    ASSERT_TRUE(bus.mockCall(kUPower, "/org/freedesktop/UPower", call)) << call[0];
  }
  // Type, state, percentage and whether the battery is present; the rest as a laptop's.
  void displayDevice(int type, double percentage, bool present) {
    mock({"SetupDisplayDevice", "uuddddxxbsu", std::to_string(type), "2", std::to_string(percentage), "10.0", "80.0",
          "5.0", "1800", "0", present ? "true" : "false", "battery-symbolic", "1"});
  }
  bool levelBecomes(std::optional<float> expected) {
    return until([&] { return battery->level() == expected; });
  }

  std::unique_ptr<UPowerBattery> battery;
  pid_t upower = -1;
};

TEST_F(UPowerBatteryTest, OnlyAPresentSystemBatteryHasALevelAndChangesAreFollowed) {
  startUPower();
  battery = std::make_unique<UPowerBattery>(*connection);
  // The template's display device is a desktop's: type 0, 0 %, none present.
  EXPECT_TRUE(levelBecomes(1.0F)) << "no battery: external power, not an empty battery";

  displayDevice(2, 80.0, true);
  battery = std::make_unique<UPowerBattery>(*connection);
  EXPECT_TRUE(levelBecomes(0.8F));
  mock({"SetDeviceProperties", "oa{sv}", kDisplayDevice, "1", "Percentage", "d", "4.0"});
  EXPECT_TRUE(levelBecomes(0.04F));
  mock({"SetDeviceProperties", "oa{sv}", kDisplayDevice, "1", "Percentage", "s", "lots"});
  mock({"SetDeviceProperties", "oa{sv}", kDisplayDevice, "1", "Percentage", "d", "250"});
  EXPECT_TRUE(levelBecomes(-1.0F)) << "a charge beyond 100 % is no charge to go by";
  mock({"SetDeviceProperties", "oa{sv}", kDisplayDevice, "1", "IsPresent", "b", "false"});
  EXPECT_TRUE(levelBecomes(1.0F)) << "an empty bay";

  // UPower goes away: the kernel's files tell again; a reader outlives the battery.
  auto reader = battery->reader();
  bus.end(upower);
  EXPECT_TRUE(levelBecomes(std::nullopt));
  battery.reset();
  EXPECT_EQ(reader(), std::nullopt);
}

TEST_F(UPowerBatteryTest, WithoutUPowerTheDeviceReadsTheKernelsFiles) {
  battery = std::make_unique<UPowerBattery>(*connection);
  auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  runLoopUntil(scheduler, [&] { return std::chrono::steady_clock::now() > settled; });
  EXPECT_EQ(battery->level(), std::nullopt);

  // A machine whose kernel lists one battery at 37 %.
  const auto root = directory.path() / "root";
  const auto supply = root / "sys/class/power_supply/BAT0";
  std::filesystem::create_directories(supply);
  std::ofstream(supply / "type") << "Battery\n";
  std::ofstream(supply / "present") << "1\n";
  std::ofstream(supply / "capacity") << "37\n";
  platform::linux_adapter::LinuxDevice device(root);
  device.setBatteryMonitoringEnabled(true);
  device.setBatteryReader(battery->reader());
  EXPECT_FLOAT_EQ(device.batteryLevel(), 0.37F);
  device.setBatteryReader([] { return std::optional<float>(0.5F); });
  EXPECT_FLOAT_EQ(device.batteryLevel(), 0.5F) << "UPower first, when it tells";
}

}  // namespace
}  // namespace klaxo::integration
