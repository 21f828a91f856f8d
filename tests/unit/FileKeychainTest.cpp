/*
 * Exercises the file-backed keychain on real temporary directories: values that outlive an
 * instance, permissions, item names that look like paths, and recovery after a process dies in
 * mid-write. For the recovery, a forked child stages writes and is killed, the parent then damages
 * some of what was left, and only after that opens a new instance, which has to settle on one
 * value and clear the rest.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <fstream>
#include <list>
#include <set>

#include "env/FakeEnv.h"
#include "platform/linux/AtomicFile.h"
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
    // The explicit length (6 + 1 + 5 = 12) keeps the zero byte, at which a plain literal would
    // end.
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
  // Removing an item that is already gone still counts as success.
  EXPECT_TRUE(reopened.remove("Klaxo"));
}

TEST(FileKeychainTest, ItemNamesCannotLeaveTheDirectory) {
  fake::TemporaryDirectory data;
  FileKeychain keychain(data.path() / "Keychain");
  // Joined to a directory with operator/, "/etc/passwd" would replace it altogether and ".." would
  // name its parent, so a name can't be used as a path as it stands.
  for (const std::string name : {"../escape", "/etc/passwd", "..", "a/b"}) {
    ASSERT_TRUE(keychain.write(name, "x")) << name;
    EXPECT_EQ(keychain.pathOf(name).parent_path(), data.path() / "Keychain") << name;
    EXPECT_EQ(keychain.read(name), "x") << name;
  }
  EXPECT_FALSE(fs::exists(data.path() / "escape"));
}

// Stages each text as a write of target in a child process, then kills it
// before any of the writes is renamed over the target.
void killWhileWriting(const fs::path& target, const std::vector<std::string>& texts) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The list keeps every staged write alive until SIGKILL, which runs no destructors, so the
    // temporaries stay on disk.
    std::list<AtomicFileWrite> writes;
    for (const auto& text : texts) {
      // A failed stage ends the child by a normal exit, so WIFSIGNALED is false in the parent and
      // the test fails.
      if (writes.emplace_back(target, 0600).stage(text)) ::_exit(1);
    }
    ::raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
}

// The order of a directory_iterator is unspecified, so compare the result only with a list of at
// most one file.
std::vector<fs::path> filesIn(const fs::path& directory) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(directory)) files.push_back(entry.path());
  return files;
}

TEST(FileKeychainTest, ANewInstanceAdoptsTheNewestCompleteWriteAKillLeftBehind) {
  struct Case {
    std::vector<std::string> staged;
    std::set<std::string> cutShort;  // temporaries the kill left half written
    std::string expected;
  };
  const Case cases[] = {
      {{"rotated tokens"}, {}, "rotated tokens"},
      {{"second", "third"}, {}, "third"},
      {{"second", "third"}, {"third"}, "second"},
      {{"rotated tokens"}, {"rotated tokens"}, "old"},
  };
  for (const auto& c : cases) {
    fake::TemporaryDirectory data;
    auto directory = data.path() / "Keychain";
    fs::path item;
    {
      FileKeychain keychain(directory);
      ASSERT_TRUE(keychain.write("Klaxo", "old"));
      item = keychain.pathOf("Klaxo");
    }
    killWhileWriting(item, c.staged);
    for (const auto& file : filesIn(directory)) {
      // Finds the temporary by its content and cuts it to 3 bytes: "third" becomes "thi" and must
      // lose to the complete "second" staged before it.
      if (c.cutShort.count(*readWholeFile(file))) fs::resize_file(file, 3);
    }
    fs::create_directories(directory);
    std::ofstream(directory / "Other.item.tmp-not-ours") << "stray";

    FileKeychain reopened(directory);
    EXPECT_EQ(reopened.read("Klaxo"), c.expected) << c.staged.back();
    EXPECT_EQ(filesIn(directory), std::vector<fs::path>{item}) << c.staged.back();
  }
}

}  // namespace
}  // namespace klaxo::platform::linux_adapter
