/*
 * Builds the Linux environment in a temporary data directory, makes it write preferences, a log, a
 * keychain item and a SQLite store, and checks the permissions of what is then on disk.
 * ScopedUmask and leaveWorldReadableItems set the starting conditions of a case, and modeOf reads
 * the result.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "env/FakeEnv.h"
#include "platform/Keychain.h"
#include "platform/ObjectStore.h"
#include "platform/linux/LinuxEnv.h"
#include "platform/logging/Logging.h"

namespace klaxo::integration {
namespace {

namespace fs = std::filesystem;

// The process's umask for one scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};

// lstat reports a link itself, not its target. The mask drops the file type and keeps the
// permission bits with setuid, setgid and sticky; if lstat fails, the zeroed status gives 0, which
// matches neither expected mode.
mode_t modeOf(const fs::path& path) {
  struct stat status {};
  ::lstat(path.c_str(), &status);
  return status.st_mode & 07777;
}

// What an older version, run under a usual umask, left behind.
void leaveWorldReadableItems(const fs::path& data) {
  for (const auto* folder : {"Preferences", "Documents/Logs", "Keychain"}) {
    // create_directories applies the umask in force, so chmod sets 0755 explicitly. Documents,
    // made only as the parent of Logs, gets its own chmod below.
    fs::create_directories(data / folder);
    ::chmod((data / folder).c_str(), 0755);
  }
  ::chmod(data.c_str(), 0755);
  ::chmod((data / "Documents").c_str(), 0755);
  for (const auto* file : {"Preferences/klaxo.json", "Documents/Logs/klaxo.log", "Documents/Logs/klaxo.1.log",
                           "Documents/KlaxoMobile.sqlite"}) {
    std::ofstream(data / file) << (fs::path(file).extension() == ".json" ? "{}" : "");
    ::chmod((data / file).c_str(), 0644);
  }
}

// A file opened with 0666 would come out as 0644 under umask 022 and as 0666 under umask 0.
// Neither passes, so the modes have to be set on purpose.
TEST(DataDirectoryModesTest, FoldersAre0700AndFiles0600WhateverTheUmask) {
  struct Case {
    const char* name;
    mode_t umask;
    bool leftBehind;
  };
  const Case cases[] = {
      {"usual umask", 022, false},
      {"no umask", 0, false},
      {"items left world-readable", 022, true},
  };
  for (const auto& c : cases) {
    platform::fake::TemporaryDirectory directory;
    const auto data = directory.path() / "klaxo";
    ScopedUmask mask(c.umask);
    if (c.leftBehind) leaveWorldReadableItems(data);
    auto made = platform::linux_adapter::makeLinuxEnv({data, platform::fake::projectResourcesDirectory(), {}});
    auto& env = *made.env;
    platform::linux_adapter::setUpLogging(env);
    Log::error("an error reaches the file at once");
    env.userDefaults->set("key", 1);
    ASSERT_TRUE(env.userDefaults->synchronize()) << c.name;
    ASSERT_TRUE(env.keychain->write("Klaxo", "tokens")) << c.name;
    ASSERT_FALSE(env.objectStore->addSQLiteStore(env.fileSystem->documentsDirectory() / "KlaxoMobile.sqlite"))
        << c.name;
    ASSERT_TRUE(fs::exists(env.fileSystem->documentsDirectory() / "KlaxoMobile.sqlite-wal")) << c.name;

    EXPECT_EQ(modeOf(data), 0700u) << c.name;
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(data)) {
      if (entry.path().filename() == ".klaxo.lock") continue;  // the host's, not made here
      const bool folder = entry.is_directory();
      files += folder ? 0 : 1;
      EXPECT_EQ(modeOf(entry.path()), folder ? 0700u : 0600u) << c.name << ": " << entry.path();
    }
    EXPECT_GE(files, 5) << c.name;
    // The logger is shared by the whole process, so its sinks and clock are reset while this
    // case's environment still exists.
    Logging::shared().setSinks({});
    Logging::shared().setClock([] { return std::chrono::system_clock::now(); });
  }
}

}  // namespace
}  // namespace klaxo::integration
