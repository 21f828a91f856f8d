/*
 * Exercises a store that keeps preferences as one JSON object in a file: what it saves and when,
 * how it starts from a file it cannot use, and what is left after its process is killed. The base
 * fixture's tests build the store without a queue and mostly save through synchronize().
 * ScheduledSaveTest hands it a queue of virtual time, so a delayed save can be stepped up to and
 * past its moment. The last two tests run a separate writer program on the same path, kill it and
 * judge only the file on disk.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <random>
#include <thread>

#include "env/FakeEnv.h"
#include "platform/fake/ManualScheduler.h"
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
  // Built from directory, so it must stay declared after it. The Preferences folder does not exist
  // yet: tests that write the file by hand create it first, the others leave that to the store.
  fs::path file = directory.path() / "Preferences" / "klaxo.json";
};

TEST_F(JsonFileUserDefaultsTest, ValuesOfAnyJsonTypeSurviveANewProcess) {
  // A braced list becomes an object only if each element is a pair that starts with a string; so
  // "list" is an array here and "object" holds objects.
  nlohmann::json values = {{"text", "a\"b"},
                           {"flag", true},
                           {"number", 2.5},
                           {"list", {1, "x", nullptr}},
                           {"object", {{"nested", {{"deep", 1}}}}}};
  {
    // The block destroys this store before the file is opened again, so the second one can know
    // the values only from disk.
    JsonFileUserDefaults defaults(file);
    for (const auto& [key, value] : values.items()) defaults.set(key, value);
    defaults.remove("list");
    ASSERT_TRUE(defaults.synchronize());
  }
  values.erase("list");
  JsonFileUserDefaults reopened(file);
  EXPECT_EQ(reopened.dictionary(), values);
  // Exactly mode 0600: a bit for the group or others fails the comparison too.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(JsonFileUserDefaultsTest, CorruptFileIsMovedAsideAndTheStoreStartsEmpty) {
  // Well-formed JSON, but 100000 arrays deep; the store has to treat it as corrupt like the rest.
  const std::string deep = "{\"k\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // In turn: a cut-off object, valid JSON whose root is not an object, raw bytes and the deep
  // nesting. The raw bytes need their explicit length of 2, as the leading NUL would otherwise end
  // the string at once.
  for (const std::string& garbage : std::vector<std::string>{"{\"half\": ", "[1, 2]", std::string("\0\xff", 2), deep}) {
    fs::remove_all(file.parent_path());
    fs::create_directories(file.parent_path());
    std::ofstream(file) << garbage;
    JsonFileUserDefaults defaults(file);
    EXPECT_TRUE(defaults.dictionary().empty());
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) kept.push_back(entry.path());
    // One entry means the file was renamed, not copied, and that loading alone writes no new one.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_NE(kept[0].filename().string().find("klaxo.json.corrupt-"), std::string::npos);
    EXPECT_EQ(readWholeFile(kept[0]), garbage);
    defaults.set("k", 1);
    EXPECT_TRUE(defaults.synchronize());
  }
}

// A valid file beyond the bound is not read (memory, start-up time): it is
// kept byte for byte under another name and the store starts empty.
TEST_F(JsonFileUserDefaultsTest, AnOversizedFileIsKeptAsideUnreadAndTheStoreStartsEmpty) {
  fs::create_directories(file.parent_path());
  // The value alone is as long as the limit, so the key and braces push the file over it. It is
  // still valid JSON, which leaves size as the only ground for refusing it.
  const std::string big =
      "{\"UserID\":\"u-1\",\"Bulk\":\"" + std::string(JsonFileUserDefaults::kMaxFileBytes, 'v') + "\"}";
  std::ofstream(file, std::ios::binary) << big;
  JsonFileUserDefaults defaults(file);
  EXPECT_TRUE(defaults.dictionary().empty());
  ASSERT_TRUE(defaults.loadProblem());
  EXPECT_NE(defaults.loadProblem()->find("more than the " + std::to_string(JsonFileUserDefaults::kMaxFileBytes)),
            std::string::npos)
      << *defaults.loadProblem();
  defaults.set("k", 1);
  EXPECT_TRUE(defaults.synchronize());
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    // The save above has created a fresh klaxo.json beside the kept file; only the latter is of
    // interest.
    if (entry.path() != file) kept.push_back(entry.path());
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_NE(kept[0].filename().string().find("klaxo.json.too-large-"), std::string::npos) << kept[0];
  EXPECT_TRUE(readWholeFile(kept[0]) == big) << "the kept file is the original";
}

// A store whose saves run on a queue of virtual time.
class ScheduledSaveTest : public JsonFileUserDefaultsTest {
 protected:
  // The declaration order matters: the scheduler is built from the clock and the queue from the
  // scheduler.
  std::shared_ptr<fake::ManualClock> clock = std::make_shared<fake::ManualClock>();
  fake::ManualScheduler scheduler{clock};
  std::shared_ptr<Queue> writer = scheduler.makeSerialQueue("preferences.writer");

  // Gives null for a missing file and a discarded value for one that does not parse, instead of
  // throwing; neither equals an object a test expects.
  nlohmann::json onDisk() {
    auto contents = readWholeFile(file);
    if (!contents) return nullptr;
    return nlohmann::json::parse(*contents, nullptr, false);
  }
};

TEST_F(ScheduledSaveTest, AChangeReachesTheFileWithinTheSaveDelayWithoutBeingAsked) {
  JsonFileUserDefaults defaults(file, writer);
  defaults.set("CurrentAoIs", "aoi-1");
  scheduler.advance(JsonFileUserDefaults::kSaveDelay * 0.9);
  EXPECT_FALSE(fs::exists(file));
  scheduler.advance(JsonFileUserDefaults::kSaveDelay * 0.1);
  EXPECT_EQ(onDisk(), (nlohmann::json{{"CurrentAoIs", "aoi-1"}}));
  // A removal counts as a change and schedules its own save. Removing the last key leaves an empty
  // object, not a missing file.
  defaults.remove("CurrentAoIs");
  scheduler.advance(JsonFileUserDefaults::kSaveDelay);
  EXPECT_EQ(onDisk(), nlohmann::json::object());
}

TEST_F(ScheduledSaveTest, ChangesAreGatheredIntoOneSaveThatAStreamCannotPutOff) {
  JsonFileUserDefaults defaults(file, writer);
  for (int i = 0; i < 20000; ++i) defaults.set("Counter", i);
  EXPECT_EQ(scheduler.pendingCount(), 1u) << "one save for the whole burst";
  // Changes keep coming: the save still happens at the first one's bound.
  scheduler.advance(JsonFileUserDefaults::kSaveDelay * 0.5);
  // With the burst at 0 and this change at 0.5 of the delay, the save is due at 1.0 and holds
  // both. If each change restarted the delay, it would come at 1.5 and the file would still be
  // missing below.
  defaults.set("Late", true);
  scheduler.advance(JsonFileUserDefaults::kSaveDelay * 0.5);
  EXPECT_EQ(onDisk(), (nlohmann::json{{"Counter", 19999}, {"Late", true}}));
  EXPECT_EQ(scheduler.pendingCount(), 0u);
  // Nothing changed, nothing scheduled.
  scheduler.advance(JsonFileUserDefaults::kSaveDelay * 4);
  EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(ScheduledSaveTest, AnExplicitSaveOrTheEndOfTheStoreWritesAtOnce) {
  {
    JsonFileUserDefaults defaults(file, writer);
    defaults.set("Now", 1);
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(onDisk(), (nlohmann::json{{"Now", 1}}));
    // No virtual time passes after this, so only the store's destructor can bring the value to
    // disk.
    defaults.set("AtExit", 2);
  }
  EXPECT_EQ(onDisk(), (nlohmann::json{{"Now", 1}, {"AtExit", 2}}));
  // The save still queued finds no store and does nothing.
  scheduler.advance(JsonFileUserDefaults::kSaveDelay);
  EXPECT_EQ(onDisk(), (nlohmann::json{{"Now", 1}, {"AtExit", 2}}));
}

TEST_F(JsonFileUserDefaultsTest, ThePreferencesFileIsCompactJson) {
  // Indentation grows with depth, so pretty-printing multiplies a nested value;
  // 60 levels is as deep as the store takes values.
  nlohmann::json nested = "leaf";
  for (int depth = 0; depth < 60; ++depth) nested = nlohmann::json::array({std::move(nested)});
  {
    JsonFileUserDefaults defaults(file);
    defaults.set("Nested", nested);
    defaults.set("Text", "a b");
    ASSERT_TRUE(defaults.synchronize());
  }
  auto contents = readWholeFile(file);
  ASSERT_TRUE(contents);
  // dump() without an argument adds no whitespace, and the comparison is byte for byte, so even a
  // trailing newline would fail.
  EXPECT_EQ(*contents, (nlohmann::json{{"Nested", nested}, {"Text", "a b"}}).dump());
  EXPECT_EQ(JsonFileUserDefaults(file).object("Nested"), nested);
}

// Starts the writer program on the file and returns its pid, or -1 on failure. With output given,
// the child's standard output goes into a pipe whose read end the caller must close; the caller
// also has to kill and reap the child.
pid_t spawnWriter(const fs::path& file, std::vector<std::string> extra = {}, int* output = nullptr) {
  std::string program = std::string(KLAXO_BINARY_DIR) + "/tests/klaxo_prefs_writer";
  std::vector<std::string> arguments = {program, file.string()};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  // argv points into the strings of arguments, which must not be changed or destroyed before
  // posix_spawn returns.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipeEnds[2] = {-1, -1};
  if (output) {
    if (::pipe(pipeEnds) != 0) return -1;
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  }
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent kept its own copy of the write end open, a read would block instead of
  // reporting end of file after the child's death.
  if (output) {
    ::close(pipeEnds[1]);
    *output = pipeEnds[0];
  }
  return spawned == 0 ? pid : -1;
}

TEST_F(JsonFileUserDefaultsTest, AKilledProcessKeepsAChangeNobodyAskedToSave) {
  int output = -1;
  pid_t writer = spawnWriter(file, {"CurrentAoIs", "aoi-1,aoi-2"}, &output);
  ASSERT_GT(writer, 0);
  // Once it has stored the value, the writer never asks for a save; the
  // store's own writer must get the value to the disk.
  char reply[16] = {};
  // Blocks until the writer reports. Reading one byte less than the zeroed buffer holds keeps the
  // reply terminated.
  ASSERT_GT(::read(output, reply, sizeof reply - 1), 0);
  ::close(output);
  EXPECT_STREQ(reply, "stored\n");
  // Null covers a missing file, one that is not an object and one without the key, so the loop
  // below keeps polling in all three cases.
  auto savedValue = [&]() -> nlohmann::json {
    auto contents = readWholeFile(file);
    if (!contents) return nullptr;
    auto parsed = nlohmann::json::parse(*contents, nullptr, false);
    return parsed.is_object() ? parsed.value("CurrentAoIs", nlohmann::json()) : nullptr;
  };
  // Far beyond the store's bound, for a loaded machine.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (savedValue().is_null() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(writer, SIGKILL);
  ::waitpid(writer, nullptr, 0);
  EXPECT_EQ(savedValue(), "aoi-1,aoi-2");
}

TEST_F(JsonFileUserDefaultsTest, KilledWriterLeavesTheOldOrTheNewCompleteFile) {
  // The fixed seed repeats the same sequence of delays in each execution, though the writer's
  // progress within them still varies.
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
    // The file stays in place between runs, so a counter above the last one seen proves that this
    // run's writer has saved.
    while (savedCounter() <= lastCounter && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
    ::kill(writer, SIGKILL);
    int status = 0;
    ::waitpid(writer, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself in run " << run;

    if (!fs::exists(file)) {
      // A missing file is acceptable only until a first generation has been seen; after that, each
      // save must replace the file without a moment in which it is gone.
      ASSERT_EQ(lastCounter, 0) << "the file vanished in run " << run;
      continue;
    }
    auto contents = readWholeFile(file);
    ASSERT_TRUE(contents);
    auto parsed = nlohmann::json::parse(*contents, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << "torn file in run " << run;
    long long counter = parsed.at("counter").get<long long>();
    std::string payload = parsed.at("payload").get<std::string>();
    // The payload follows from the counter, so parts of two generations cannot pass as one:
    // counter 1003 needs 8192 + 3 = 8195 characters, all 'p' (1003 % 26 = 15).
    EXPECT_EQ(payload,
              std::string(8192 + static_cast<std::size_t>(counter % 1000), static_cast<char>('a' + counter % 26)));
    EXPECT_GE(counter, lastCounter);
    if (counter > lastCounter) ++generationsSeen;
    lastCounter = counter;
  }
  // Without enough runs that moved the counter on, the checks above would have passed on the same
  // old file again and again.
  EXPECT_GT(generationsSeen, 10);
  // The next start removes the temporaries of cut-short saves.
  JsonFileUserDefaults reopened(file);
  // Nothing was set or saved since reopening, so the cleanup must happen when the store is
  // constructed.
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    EXPECT_EQ(entry.path().filename(), "klaxo.json");
  }
}

}  // namespace
}  // namespace klaxo::platform::linux_adapter
