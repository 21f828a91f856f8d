/*
 * Runs LinuxDevice against a temporary directory that stands in for the root of the file system.
 * The tests write the files it reads, such as machine-info, os-release and the power-supply
 * attributes, and compare the name, system version and battery level it derives from them. Nothing
 * depends on the machine running the tests except the host name, which is only required not to be
 * empty.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "env/FakeEnv.h"
#include "platform/linux/LinuxDevice.h"

namespace klaxo::testing {
namespace {

using platform::linux_adapter::LinuxDevice;

class LinuxDeviceTest : public ::testing::Test {
 protected:
  // Creates the missing directories first, as a stream does not. Writing the same path again
  // replaces the old text.
  void write(const std::string& relative, const std::string& text) {
    std::filesystem::create_directories((root.path() / relative).parent_path());
    std::ofstream(root.path() / relative) << text;
  }
  platform::fake::TemporaryDirectory root;
};

TEST_F(LinuxDeviceTest, ReadsThePrettyNamesOfTheMachineAndItsSystem) {
  // In the file the inner quotes are escaped with backslashes. Reading must remove the outer
  // quotes and resolve the escapes.
  write("etc/machine-info", "CHASSIS=laptop\nPRETTY_HOSTNAME=\"Ada's \\\"Desk\\\"\"\n");
  write("etc/os-release",
        "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME='Debian GNU/Linux 12 (bookworm)'\nVERSION_ID=\"12\"\n");
  LinuxDevice device(root.path());
  EXPECT_EQ(device.name(), "Ada's \"Desk\"");
  EXPECT_EQ(device.systemVersion(), "Debian GNU/Linux 12 (bookworm)");
}

TEST_F(LinuxDeviceTest, FallsBackToTheHostNameAndTheVendorRelease) {
  // An empty value counts as no name.
  write("etc/machine-info", "PRETTY_HOSTNAME=\n");
  // Without etc/os-release the vendor's copy is used, and without a PRETTY_NAME the name and
  // version id are joined with a space.
  write("usr/lib/os-release", "NAME=Fedora\nVERSION_ID=40\n");
  LinuxDevice device(root.path());
  EXPECT_FALSE(device.name().empty());
  EXPECT_EQ(device.systemVersion(), "Fedora 40");
  EXPECT_EQ(LinuxDevice(root.path() / "nothing").systemVersion(), "Linux");
}

TEST_F(LinuxDeviceTest, NamesThatAreNotUtf8AreReadWithReplacementCharacters) {
  // Each broken sequence (a stray byte, a cut one, an overlong form, an encoded
  // surrogate) becomes one U+FFFD per maximal part; good UTF-8 stays as it is.
  const std::string fffd = "\xEF\xBF\xBD";
  write("etc/machine-info", "PRETTY_HOSTNAME=\"Ada\xFF's \xE2\x82 Desk \xF0\x9F\x98\x80\"\n");
  // C0 can never start a sequence and A0 may not follow ED, so each byte counts alone: two
  // replacements for the first group and three for the second.
  write("etc/os-release", "PRETTY_NAME='Os \xC0\xAF \xED\xA0\x80 \xC3\xA9t\xC3\xA9'\n");
  LinuxDevice device(root.path());
  EXPECT_EQ(device.name(), "Ada" + fffd + "'s " + fffd + " Desk \xF0\x9F\x98\x80");
  EXPECT_EQ(device.systemVersion(), "Os " + fffd + fffd + " " + fffd + fffd + fffd + " \xC3\xA9t\xC3\xA9");
}

// A power-supply directory: supply name → attribute → text.
using Supplies = std::map<std::string, std::map<std::string, std::string>>;

TEST_F(LinuxDeviceTest, TheBatteryLevelComesFromTheSystemsBatteriesOrIsFullOnExternalPower) {
  const std::map<std::string, std::string> mains = {{"type", "Mains"}, {"online", "1\n"}};
  struct Case {
    std::string name;
    Supplies supplies;
    // From 0 to 1, or -1 when there is a battery but no usable reading.
    float level;
  };
  // Several batteries are averaged, (20 + 60) / 2 = 40 percent, leaving out those without a
  // reading. Without a capacity the level is now divided by full, as in 1500000 / 2000000 = 0.75,
  // and results above 1 are cut to 1. A battery with scope Device belongs to a peripheral and is
  // ignored.
  const std::vector<Case> cases = {
      {"a laptop on mains", {{"AC", mains}, {"BAT0", {{"type", "Battery\n"}, {"capacity", "87\n"}}}}, 0.87F},
      {"energy counters",
       {{"BAT0", {{"type", "Battery"}, {"energy_now", "25000000"}, {"energy_full", "50000000"}}}},
       0.5F},
      {"charge counters",
       {{"BAT0", {{"type", "Battery"}, {"charge_now", "1500000"}, {"charge_full", "2000000"}}}},
       0.75F},
      {"two batteries",
       {{"BAT0", {{"type", "Battery"}, {"capacity", "20"}}}, {"BAT1", {{"type", "Battery"}, {"capacity", "60"}}}},
       0.4F},
      {"a desktop on mains", {{"AC", mains}}, 1.0F},
      {"no supply listed", {}, 1.0F},
      {"only a mouse's battery",
       {{"AC", mains}, {"hidpp_battery_0", {{"type", "Battery"}, {"scope", "Device"}, {"capacity", "5"}}}},
       1.0F},
      {"a mouse beside the battery",
       {{"BAT0", {{"type", "Battery"}, {"scope", "System"}, {"capacity", "50"}}},
        {"hid-mouse", {{"type", "Battery"}, {"scope", "Device"}, {"capacity", "5"}}}},
       0.5F},
      {"an empty bay",
       {{"BAT0", {{"type", "Battery"}, {"capacity", "30"}}}, {"BAT1", {{"type", "Battery"}, {"present", "0"}}}},
       0.3F},
      {"a battery without a level", {{"BAT0", {{"type", "Battery"}, {"capacity_level", "Normal"}}}}, -1.0F},
      {"garbled numbers",
       {{"BAT0", {{"type", "Battery"}, {"capacity", "87%"}, {"energy_now", "5"}, {"energy_full", "0"}}}},
       -1.0F},
      {"an oversized number", {{"BAT0", {{"type", "Battery"}, {"capacity", std::string(100000, '9')}}}}, -1.0F},
      {"an unreadable battery beside a readable one",
       {{"BAT0", {{"type", "Battery"}, {"capacity", "x"}}}, {"BAT1", {{"type", "Battery"}, {"capacity", "70"}}}},
       0.7F},
      {"more than full", {{"BAT0", {{"type", "Battery"}, {"capacity", "104"}}}}, 1.0F},
      {"more energy than full", {{"BAT0", {{"type", "Battery"}, {"energy_now", "51"}, {"energy_full", "50"}}}}, 1.0F},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    const auto directory = root.path() / testCase.name;
    // Needed for the case without supplies, which writes no file and would otherwise have no
    // directory.
    std::filesystem::create_directories(directory);
    for (const auto& [supply, attributes] : testCase.supplies) {
      for (const auto& [attribute, text] : attributes) write(testCase.name + "/" + supply + "/" + attribute, text);
    }
    EXPECT_FLOAT_EQ(LinuxDevice::readBatteryLevel(directory), testCase.level);
  }
  EXPECT_FLOAT_EQ(LinuxDevice::readBatteryLevel(root.path() / "no such directory"), 1.0F);
}

TEST_F(LinuxDeviceTest, TheBatteryIsReadAfreshOnlyWhileMonitoringIsOn) {
  const std::string supply = "sys/class/power_supply/BAT0/";
  write(supply + "type", "Battery\n");
  write(supply + "capacity", "42\n");
  LinuxDevice device(root.path());
  EXPECT_FALSE(device.isBatteryMonitoringEnabled());
  // The battery is readable at 42 percent, but while monitoring is off the level is reported as
  // unknown.
  EXPECT_FLOAT_EQ(device.batteryLevel(), -1.0F);
  device.setBatteryMonitoringEnabled(true);
  EXPECT_TRUE(device.isBatteryMonitoringEnabled());
  EXPECT_FLOAT_EQ(device.batteryLevel(), 0.42F);
  // The same device object must notice the new text, so the level cannot be kept from the first
  // reading.
  write(supply + "capacity", "15\n");
  EXPECT_FLOAT_EQ(device.batteryLevel(), 0.15F);
  device.setBatteryMonitoringEnabled(false);
  EXPECT_FLOAT_EQ(device.batteryLevel(), -1.0F);
}

}  // namespace
}  // namespace klaxo::testing
