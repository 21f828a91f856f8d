#include <gtest/gtest.h>

#include <fstream>

#include "platform/fake/FakeEnv.h"
#include "platform/linux/LinuxDevice.h"

namespace klaxo::testing {
namespace {

using platform::linux_adapter::LinuxDevice;

class LinuxDeviceTest : public ::testing::Test {
 protected:
  void write(const std::string& relative, const std::string& text) {
    std::filesystem::create_directories((root.path() / relative).parent_path());
    std::ofstream(root.path() / relative) << text;
  }
  platform::fake::TemporaryDirectory root;
};

TEST_F(LinuxDeviceTest, ReadsThePrettyNamesOfTheMachineAndItsSystem) {
  write("etc/machine-info", "CHASSIS=laptop\nPRETTY_HOSTNAME=\"Ada's \\\"Desk\\\"\"\n");
  write("etc/os-release",
        "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME='Debian GNU/Linux 12 (bookworm)'\nVERSION_ID=\"12\"\n");
  LinuxDevice device(root.path());
  EXPECT_EQ(device.name(), "Ada's \"Desk\"");
  EXPECT_EQ(device.systemVersion(), "Debian GNU/Linux 12 (bookworm)");
}

TEST_F(LinuxDeviceTest, FallsBackToTheHostNameAndTheVendorRelease) {
  write("etc/machine-info", "PRETTY_HOSTNAME=\n");
  write("usr/lib/os-release", "NAME=Fedora\nVERSION_ID=40\n");
  LinuxDevice device(root.path());
  EXPECT_FALSE(device.name().empty());
  EXPECT_EQ(device.systemVersion(), "Fedora 40");
  EXPECT_EQ(LinuxDevice(root.path() / "nothing").systemVersion(), "Linux");
}

}  // namespace
}  // namespace klaxo::testing
