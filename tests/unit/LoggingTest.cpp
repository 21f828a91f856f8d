/*
 * Log calls run through the shared Logging object into a real file sink in a temporary folder, and
 * the written text is read back and checked. Lines are delivered in the background, so a test
 * flushes before it reads, except where delivery without a flush is the point. Sinks and clock are
 * process-wide: the fixture sets the sinks before a test and puts both back afterwards.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "base/LogWrapper.h"
#include "base/SharedInstance.h"
#include "env/FakeEnv.h"
#include "platform/linux/LogSinks.h"
#include "platform/logging/Logging.h"

namespace klaxo {
namespace {

namespace fs = std::filesystem;
using platform::fake::TemporaryDirectory;

class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logs = directory.path() / "Logs";
    Logging::shared().setSinks({platform::linux_adapter::makeLogFileSink(logs)});
  }
  // Both settings live in the shared object, so a pinned clock or a sink on this test's folder
  // would otherwise leak into later tests of the same process. This runs before the directory
  // member is destroyed.
  void TearDown() override {
    Logging::shared().setSinks({});
    Logging::shared().setClock([] { return std::chrono::system_clock::now(); });
  }

  // A file that can't be opened reads as an empty string, which would satisfy a check that some
  // text is absent. Pair such a check with one for text that must be there.
  std::string currentFile() const {
    std::ifstream in(platform::linux_adapter::currentLogFile(logs));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The order of the entries is unspecified, and the iterator throws if the folder does not exist
  // yet.
  std::vector<fs::path> logFiles() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(logs)) files.push_back(entry.path());
    return files;
  }

  TemporaryDirectory directory;
  fs::path logs;
};

TEST_F(LoggingTest, VerboseAndDebugAreDroppedAtTheFixedInfoLevel) {
  LogWrapper::logVerbose("verbose text");
  Log::debug("debug text");
  LogWrapper::logInfo("info text");
  Logging::shared().flush();
  auto text = currentFile();
  EXPECT_EQ(text.find("verbose text"), std::string::npos);
  EXPECT_EQ(text.find("debug text"), std::string::npos);
  EXPECT_NE(text.find("info text"), std::string::npos);
}

TEST_F(LoggingTest, TheSinksATestSetOutliveTheResetOfSharedInstances) {
  // The test Env's teardown resets every shared instance while a capture may still be set.
  SharedInstanceRegistry::resetAllForTests();
  // SetUp ran before the reset, so this line reaches the file only if the sinks survived it.
  Log::info("after the reset");
  Logging::shared().flush();
  EXPECT_NE(currentFile().find("after the reset"), std::string::npos);
}

TEST_F(LoggingTest, LevelsAreMasksOfKinds) {
  struct Case {
    unsigned level;
    LogKind kind;
    bool written;
  };
  // The pairs sit at the edges of the masks: Warning admits a warning but no info, Debug admits
  // debug but no verbose. The level is passed to write directly, so the fixed level of the Log
  // helpers plays no part.
  const Case cases[] = {
      {LogLevel::Error, LogKind::Warning, false}, {LogLevel::Warning, LogKind::Warning, true},
      {LogLevel::Warning, LogKind::Info, false},  {LogLevel::Info, LogKind::Debug, false},
      {LogLevel::Debug, LogKind::Debug, true},    {LogLevel::Debug, LogKind::Verbose, false},
  };
  int index = 0;
  for (const auto& c : cases) {
    Logging::shared().write(c.level, c.kind, "case " + std::to_string(index++) + ";");
  }
  Logging::shared().flush();
  auto text = currentFile();
  index = 0;
  for (const auto& c : cases) {
    bool found = text.find("case " + std::to_string(index) + ";") != std::string::npos;
    EXPECT_EQ(found, c.written) << "case " << index;
    ++index;
  }
}

TEST_F(LoggingTest, LineIsUtcStampTwoSpacesAndTheLiteralMessage) {
  // 2026-03-04T05:06:07.089Z
  auto stamp = platform::WallTime(std::chrono::milliseconds(1772600767089));
  Logging::shared().setClock([stamp] { return stamp; });
  // The conversion specifiers and braces must come out untouched, which would fail if the text
  // were used as a format string.
  Log::info("progress 100%d done {} %s");
  Logging::shared().flush();
  EXPECT_EQ(currentFile(), "2026/03/04 05:06:07:089  progress 100%d done {} %s\n");
}

TEST_F(LoggingTest, ErrorIsInTheFileWhenTheCallReturnsAfterEarlierMessagesInOrder) {
  for (int i = 0; i < 200; ++i) Log::info("queued " + std::to_string(i));
  LogWrapper::logError("synchronous failure");
  // No flush: the error call itself waited for delivery.
  auto text = currentFile();
  auto error = text.find("synchronous failure");
  ASSERT_NE(error, std::string::npos);
  std::size_t previous = 0;
  for (int i = 0; i < 200; ++i) {
    // The newline keeps a search for "queued 1" from matching "queued 10".
    auto at = text.find("queued " + std::to_string(i) + "\n");
    ASSERT_NE(at, std::string::npos) << i;
    EXPECT_LT(previous, at + 1);
    previous = at;
  }
  EXPECT_LT(previous, error);
}

TEST_F(LoggingTest, AnInfoLineReachesTheFileWhileTheProcessRuns) {
  Log::info("written while running");
  // No flush, no error, no exit: the writer flushes within its interval. The
  // wait is bounded far beyond that interval and ends as soon as the line is there.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (currentFile().find("written while running") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(currentFile().find("written while running\n"), std::string::npos);
}

TEST_F(LoggingTest, RollingKeepsAtMostTwoFilesAndDropsTheOldest) {
  // With a 23-character stamp, two spaces and the newline, a filler line takes 1026 bytes; 2600 of
  // them make 2,667,600 bytes.
  std::string filler(1000, 'x');
  Log::info("first message of the oldest file");
  // About 2.5 MiB: the second roll starts a third file and removes the oldest.
  for (int i = 0; i < 2600; ++i) Log::info(filler);
  Log::info("last message");
  Logging::shared().flush();
  auto files = logFiles();
  EXPECT_EQ(files.size(), 2u);
  // Searching both survivors, not just the current file, shows that the oldest text is gone rather
  // than moved to another name.
  for (const auto& file : files) {
    EXPECT_LE(fs::file_size(file), platform::linux_adapter::kLogFileMaxBytes);
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().find("first message of the oldest file"), std::string::npos) << file;
  }
  EXPECT_NE(currentFile().find("last message"), std::string::npos);
}

TEST_F(LoggingTest, AnOverlongMessageIsCutWithAMarkerAndKeepsTheFileWithinItsSize) {
  // 3 MiB of text, a two-byte character straddling the cut.
  std::string text = std::string(Logging::kMaxMessageBytes - 1, 'a') + "\xC3\xA9" + std::string(3 << 20, 'b');
  Log::info(text);
  Log::info("the next message");
  Logging::shared().flush();
  auto written = currentFile();
  EXPECT_LE(written.size(), platform::linux_adapter::kLogFileMaxBytes);
  // A cut at exactly kMaxMessageBytes would split the two-byte character, so the whole character
  // goes and one byte less is kept. The marker gives the uncut length, here kMaxMessageBytes + 1 +
  // 3,145,728.
  EXPECT_NE(written.find(std::string(Logging::kMaxMessageBytes - 1, 'a') + " [... cut: the message had " +
                         std::to_string(text.size()) + " bytes]\n"),
            std::string::npos);
  EXPECT_NE(written.find("the next message"), std::string::npos);
}

}  // namespace
}  // namespace klaxo
