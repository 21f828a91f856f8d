/*
 * Checks what sign-out does to the store file while another process has it open, and once that
 * process is gone. StoreHolder is that other process, and a hard link made beforehand tells
 * whether the file at the path is still the same one. The order matters: the store must exist
 * before it is linked and held, and the holder must have reported before sign-out runs.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "KlaxoRunFixture.h"
#include "env/FakeEnv.h"
#include "pembra/Rest/OAuth/OAuth2Utils.h"
#include "platform/ObjectStore.h"
#include "platform/logging/Logging.h"
#include "records/AOI.h"
#include "tests/unit/LogCapture.h"

// POSIX leaves the declaration of environ to the program; the child gets this environment.
extern char** environ;

namespace klaxo::integration {
namespace {

namespace fs = std::filesystem;

// A child process with the store file open through SQLite, killed at the end.
class StoreHolder {
 public:
  explicit StoreHolder(const fs::path& file) {
    std::string program = std::string(KLAXO_BINARY_DIR) + "/tests/klaxo_store_holder";
    std::string argument = file.string();
    char* argv[] = {program.data(), argument.data(), nullptr};
    int ends[2] = {-1, -1};
    if (::pipe(ends) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the write end of the pipe, which carries its report
    // back.
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawn_file_actions_addclose(&actions, ends[0]);
    // On failure the pid is set back to -1, so that stop() has nothing to kill.
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    // The buffer starts zeroed and read may fill all but its last byte, so the text is terminated
    // whatever arrives.
    char reply[16] = {};
    // Waits for the child's report. The parent's write end is already closed, so a child that dies
    // early makes read return 0 instead of blocking for good.
    holding_ = pid_ > 0 && ::read(ends[0], reply, sizeof reply - 1) > 0 && std::string(reply) == "holding\n";
    ::close(ends[0]);
  }
  ~StoreHolder() { stop(); }
  StoreHolder(const StoreHolder&) = delete;
  StoreHolder& operator=(const StoreHolder&) = delete;

  bool isHolding() const { return holding_; }
  pid_t pid() const { return pid_; }
  void stop() {
    // Also keeps -1 away from kill, which would take it as every process it may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool holding_ = false;
};

class StoreProblemsTest : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, so the shared instance is reset while the FakeEnv still
  // exists.
  ~StoreProblemsTest() override { OAuth2Utils::resetSharedInstanceForTesting(); }

  void storeArea(const std::string& id) {
    AOI area(store.mainContext().insert(AOI::kEntityName));
    area.setId(id);
    ASSERT_FALSE(store.mainContext().save());
  }
  std::size_t storedAreas() { return store.mainContext().fetch(AOI::fetchRequest()).size(); }

  platform::fake::FakeEnv fake;
  // Refers into fake, which therefore has to be declared above it.
  platform::ObjectStore& store = *fake.env().objectStore;
  fs::path path = fake.env().fileSystem->documentsDirectory() / "KlaxoMobile.sqlite";
  // A second name of the file as it was: it names the same file only as long
  // as the file is not replaced.
  fs::path alias = fake.env().fileSystem->documentsDirectory() / "alias-of-the-store";
};

TEST_F(StoreProblemsTest, SignOutNeverRemovesAStoreThatAnotherProcessHolds) {
  ASSERT_FALSE(store.addSQLiteStore(path));
  storeArea("aoi-1");
  // Two names are equivalent when they lead to the same file. A file deleted and made anew at path
  // would no longer match the link.
  fs::create_hard_link(path, alias);
  StoreHolder holder(path);
  ASSERT_TRUE(holder.isHolding());

  testing::LogCapture log;
  ::testing::internal::CaptureStderr();
  OAuth2Utils::signOut();
  const std::string stderrText = ::testing::internal::GetCapturedStderr();

  EXPECT_TRUE(fs::equivalent(path, alias)) << "the held file was replaced";
  EXPECT_EQ(storedAreas(), 0u) << "the rows are gone all the same";
  const std::string held = "is held by another process (pid " + std::to_string(holder.pid()) + ")";
  EXPECT_NE(stderrText.find("klaxo: The store file " + path.string() + " " + held), std::string::npos) << stderrText;
  EXPECT_EQ(KlaxoRun::countOf(log.text(), held), 1u) << log.text();
  // The store stays usable.
  storeArea("aoi-2");
  EXPECT_EQ(storedAreas(), 1u);

  // Once nobody else holds it, sign-out replaces the file as before.
  holder.stop();
  OAuth2Utils::signOut();
  // The link keeps the old file alive, so the new one cannot be given the same inode number and
  // pass for it.
  EXPECT_FALSE(fs::equivalent(path, alias));
  EXPECT_EQ(storedAreas(), 0u);
}

}  // namespace
}  // namespace klaxo::integration
