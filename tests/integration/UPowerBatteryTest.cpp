#include <gtest/gtest.h>

#include "PrivateSessionBus.h"
#include "env/FakeEnv.h"
#include "platform/linux/LinuxDevice.h"
#include "platform/linux/dbus/UPowerBattery.h"

namespace klaxo::integration {
namespace {

using platform::linux_adapter::AsioScheduler;
using platform::linux_adapter::dbus::BusConnection;
using platform::linux_adapter::dbus::UPowerBattery;

constexpr const char* kUPower = "org.freedesktop.UPower";
constexpr const char* kDisplayDevice = "/org/freedesktop/UPower/devices/DisplayDevice";

// UPower played by python3-dbusmock's template on a bus of the test's own,
// which stands for the system bus.
class UPowerBatteryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    auto opened = BusConnection::openSystem(scheduler.mainContext(), scheduler.mainQueue(), "klaxo-test");
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<BusConnection>>(opened)) << std::get<std::string>(opened);
    connection = std::move(std::get<std::unique_ptr<BusConnection>>(opened));
  }
  void TearDown() override {
    battery.reset();
    connection.reset();
  }
  void startUPower() {
    upower = bus.start({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "upower"}, "upower",
                       {"DBUS_SYSTEM_BUS_ADDRESS=" + bus.address()});
    ASSERT_TRUE(bus.waitForName(kUPower));
  }
  void mock(std::vector<std::string> call) {
    call.insert(call.begin(), {"call", kUPower, "/org/freedesktop/UPower", "org.freedesktop.DBus.Mock"});
    ASSERT_FALSE(bus.busctl(call).is_null()) << call[4];
  }
  // Type, state, percentage and whether the battery is present; the rest as a laptop's.
  void displayDevice(int type, double percentage, bool present) {
    mock({"SetupDisplayDevice", "uuddddxxbsu", std::to_string(type), "2", std::to_string(percentage), "10.0", "80.0",
          "5.0", "1800", "0", present ? "true" : "false", "battery-symbolic", "1"});
  }
  bool levelBecomes(std::optional<float> expected) {
    return runLoopUntil(
        scheduler, [&] { return battery->level() == expected; }, std::chrono::seconds(10));
  }

  platform::fake::TemporaryDirectory directory;
  PrivateSessionBus bus{directory.path()};
  AsioScheduler scheduler{1};
  std::unique_ptr<BusConnection> connection;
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
