#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <fstream>
#include <random>
#include <thread>

#include "platform/fake/FakeEnv.h"
#include "platform/linux/AtomicFile.h"
#include "platform/linux/JsonFileUserDefaults.h"

extern char** environ;

namespace klaxo::platform::linux_adapter {
namespace {

namespace fs = std::filesystem;
using fake::TemporaryDirectory;

class JsonFileUserDefaultsTest : public ::testing::Test {
 protected:
  TemporaryDirectory directory;
  fs::path file = directory.path() / "Preferences" / "klaxo.json";
};

TEST_F(JsonFileUserDefaultsTest, ValuesOfAnyJsonTypeSurviveANewProcess) {
  nlohmann::json values = {{"text", "a\"b"},
                           {"flag", true},
                           {"number", 2.5},
                           {"list", {1, "x", nullptr}},
                           {"object", {{"nested", {{"deep", 1}}}}}};
  {
    JsonFileUserDefaults defaults(file);
    for (const auto& [key, value] : values.items()) defaults.set(key, value);
    defaults.remove("list");
    ASSERT_TRUE(defaults.synchronize());
  }
  values.erase("list");
  JsonFileUserDefaults reopened(file);
  EXPECT_EQ(reopened.dictionary(), values);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(JsonFileUserDefaultsTest, CorruptFileIsMovedAsideAndTheStoreStartsEmpty) {
  for (const std::string& garbage : std::vector<std::string>{"{\"half\": ", "[1, 2]", std::string("\0\xff", 2)}) {
    fs::remove_all(file.parent_path());
    fs::create_directories(file.parent_path());
    std::ofstream(file) << garbage;
    JsonFileUserDefaults defaults(file);
    EXPECT_TRUE(defaults.dictionary().empty());
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_NE(kept[0].filename().string().find("klaxo.json.corrupt-"), std::string::npos);
    EXPECT_EQ(readWholeFile(kept[0]), garbage);
    defaults.set("k", 1);
    EXPECT_TRUE(defaults.synchronize());
  }
}

pid_t spawnWriter(const fs::path& file) {
  std::string program = std::string(KLAXO_BINARY_DIR) + "/tests/klaxo_prefs_writer";
  std::string argument = file.string();
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  return pid;
}

TEST_F(JsonFileUserDefaultsTest, KilledWriterLeavesTheOldOrTheNewCompleteFile) {
  std::mt19937 random(20261215);
  std::uniform_int_distribution<int> delayMicroseconds(0, 3000);
  long long lastCounter = 0;
  int generationsSeen = 0;
  auto savedCounter = [&]() -> long long {
    auto contents = readWholeFile(file);
    if (!contents) return 0;
    auto parsed = nlohmann::json::parse(*contents, nullptr, false);
    return parsed.is_object() ? parsed.value("counter", 0LL) : 0;
  };
  for (int run = 0; run < 60; ++run) {
    pid_t writer = spawnWriter(file);
    ASSERT_GT(writer, 0);
    // Once the writer has saved a generation it is inside its write loop;
    // the crash then comes at a random moment of that loop.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (savedCounter() <= lastCounter && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
    ::kill(writer, SIGKILL);
    int status = 0;
    ::waitpid(writer, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself in run " << run;

    if (!fs::exists(file)) {
      ASSERT_EQ(lastCounter, 0) << "the file vanished in run " << run;
      continue;
    }
    auto contents = readWholeFile(file);
    ASSERT_TRUE(contents);
    auto parsed = nlohmann::json::parse(*contents, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << "torn file in run " << run;
    long long counter = parsed.at("counter").get<long long>();
    std::string payload = parsed.at("payload").get<std::string>();
    EXPECT_EQ(payload,
              std::string(8192 + static_cast<std::size_t>(counter % 1000), static_cast<char>('a' + counter % 26)));
    EXPECT_GE(counter, lastCounter);
    if (counter > lastCounter) ++generationsSeen;
    lastCounter = counter;
  }
  EXPECT_GT(generationsSeen, 10);
  // The next start removes the temporaries of cut-short saves.
  JsonFileUserDefaults reopened(file);
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    EXPECT_EQ(entry.path().filename(), "klaxo.json");
  }
}

}  // namespace
}  // namespace klaxo::platform::linux_adapter
