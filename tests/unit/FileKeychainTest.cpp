#include <gtest/gtest.h>

#include "platform/fake/FakeEnv.h"
#include "platform/linux/FileKeychain.h"

namespace klaxo::platform::linux_adapter {
namespace {

namespace fs = std::filesystem;

TEST(FileKeychainTest, ItemsArePrivateFilesThatSurviveANewInstance) {
  fake::TemporaryDirectory data;
  auto directory = data.path() / "Keychain";
  {
    FileKeychain keychain(directory);
    EXPECT_FALSE(keychain.read("Klaxo"));
    ASSERT_TRUE(keychain.write("Klaxo", std::string("secret\0bytes", 12)));
    ASSERT_TRUE(keychain.write("Klaxo", "newer"));
  }
  FileKeychain reopened(directory);
  EXPECT_EQ(reopened.read("Klaxo"), "newer");
  EXPECT_EQ(fs::status(directory).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(reopened.pathOf("Klaxo")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(reopened.remove("Klaxo"));
  EXPECT_FALSE(reopened.read("Klaxo"));
  EXPECT_TRUE(reopened.remove("Klaxo"));
}

TEST(FileKeychainTest, ItemNamesCannotLeaveTheDirectory) {
  fake::TemporaryDirectory data;
  FileKeychain keychain(data.path() / "Keychain");
  for (const std::string name : {"../escape", "/etc/passwd", "..", "a/b"}) {
    ASSERT_TRUE(keychain.write(name, "x")) << name;
    EXPECT_EQ(keychain.pathOf(name).parent_path(), data.path() / "Keychain") << name;
    EXPECT_EQ(keychain.read(name), "x") << name;
  }
  EXPECT_FALSE(fs::exists(data.path() / "escape"));
}

}  // namespace
}  // namespace klaxo::platform::linux_adapter
