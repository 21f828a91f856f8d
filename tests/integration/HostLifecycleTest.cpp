#include <gtest/gtest.h>

#include <functional>

#include "KlaxoRunFixture.h"

namespace klaxo::integration {
namespace {

std::size_t lineCount(const std::string& text) { return KlaxoRun::countOf(text, "\n"); }

TEST(HostLifecycleTest, StartFailuresAreOneLineErrorsWithANonZeroStatus) {
  struct Case {
    std::string bundle;
    std::vector<std::string> arguments;
    std::string message;
  };
  const Case cases[] = {
      {"no-such-bundle.js", {}, "does not exist or cannot be read"},
      {"host-probe.js", {"--node", "/nonexistent/node"}, "was not found; install Node.js"},
  };
  for (const auto& c : cases) {
    KlaxoRun klaxo;
    auto run = klaxo.run(c.bundle, "", {}, std::chrono::seconds(30), c.arguments);
    EXPECT_EQ(run.status, 2) << run.output;
    auto error = run.output.substr(run.output.find("klaxo: "));
    EXPECT_NE(error.find(c.message), std::string::npos) << run.output;
    EXPECT_EQ(lineCount(error), 1u) << error;
  }
}

TEST(HostLifecycleTest, CrashingBundleEndsTheHostWithItsStatus) {
  KlaxoRun klaxo;
  auto run = klaxo.run("throws-at-load.js", "");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("this bundle fails while loading"), std::string::npos);
}

void endWaitingHost(KlaxoRun& klaxo, const KlaxoRun::Started& started) {
  std::string control = "'" + KlaxoRun::klaxoPath() + "' ctl --control-socket '" + klaxo.controlSocket().string() +
                        "' app background > /dev/null";
  ASSERT_EQ(std::system(control.c_str()), 0);
  auto ended = KlaxoRun::wait(started, std::chrono::seconds(30));
  EXPECT_EQ(ended.status, 0) << ended.output;
  EXPECT_NE(ended.output.find("went to the background"), std::string::npos);
}

TEST(HostLifecycleTest, ARefusedSecondHostLeavesTheRunningHostsFilesAlone) {
  KlaxoRun klaxo;
  auto first = klaxo.start("wait-for-background.js", "");
  // The bundle listens once it has printed this.
  ASSERT_TRUE(KlaxoRun::waitForOutput(first, "waiting"));
  // A preferences save of the running host, between writing and renaming.
  auto saving = klaxo.dataDirectory() / "Preferences" / "klaxo.json.tmp-1-1";
  std::filesystem::create_directories(saving.parent_path());
  std::ofstream(saving) << "{}";
  ASSERT_TRUE(std::filesystem::exists(saving));
  auto second = klaxo.run("host-probe.js", "");
  EXPECT_EQ(second.status, 2);
  EXPECT_NE(second.output.find("another klaxo host is already running"), std::string::npos) << second.output;
  EXPECT_TRUE(std::filesystem::exists(saving)) << "the refused host removed the running host's temporary file";
  // The refused host left the first one's control socket alone.
  endWaitingHost(klaxo, first);
}

TEST(HostLifecycleTest, SessionAndPrefsRefuseToRunBesideAHost) {
  KlaxoRun klaxo;
  auto session = klaxo.dataDirectory() / "session.json";
  std::ofstream(session) << R"({"userId": "u-42", "name": "Ann", "email": "ann@example.org"})";
  auto host = klaxo.start("wait-for-background.js", "");
  ASSERT_TRUE(KlaxoRun::waitForOutput(host, "waiting"));
  for (const auto& arguments : {std::vector<std::string>{"session", session.string()}, {"prefs"}}) {
    auto refused = klaxo.command(arguments);
    EXPECT_EQ(refused.status, 2) << arguments[0] << ": " << refused.output;
    EXPECT_NE(refused.output.find("klaxo: another klaxo host is already running"), std::string::npos) << refused.output;
    EXPECT_EQ(refused.output.find("session stored"), std::string::npos) << refused.output;
  }
  endWaitingHost(klaxo, host);
  // Once the host is gone the same commands work.
  auto stored = klaxo.command({"session", session.string()});
  EXPECT_EQ(stored.status, 0) << stored.output;
  EXPECT_NE(stored.output.find("session stored"), std::string::npos) << stored.output;
  auto prefs = klaxo.command({"prefs"});
  EXPECT_EQ(prefs.status, 0) << prefs.output;
  EXPECT_NE(prefs.output.find("u-42"), std::string::npos) << prefs.output;
}

TEST(HostLifecycleTest, LogFilesThatCannotBeKeptFallBackToTheSystemLogAndCommandsStillWork) {
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path& documents)> breakLogs;
  };
  const Case cases[] = {
      {"Logs is a file",
       [](const std::filesystem::path& documents) {
         std::filesystem::create_directories(documents);
         std::ofstream(documents / "Logs") << "not a directory";
       }},
      // What a read-only Documents does to the log file, even for root.
      {"the log file cannot be opened",
       [](const std::filesystem::path& documents) {
         std::filesystem::create_directories(documents / "Logs" / "klaxo.log");
       }},
  };
  for (const auto& c : cases) {
    KlaxoRun klaxo;
    c.breakLogs(klaxo.dataDirectory() / "Documents");
    auto version = klaxo.command({"version"});
    EXPECT_EQ(version.status, 0) << c.name << ": " << version.output;
    EXPECT_NE(version.output.find("client header"), std::string::npos) << c.name << ": " << version.output;
    auto prefs = klaxo.command({"prefs"});
    EXPECT_EQ(prefs.status, 0) << c.name << ": " << prefs.output;
    EXPECT_NE(prefs.output.find("\"API_URL\""), std::string::npos) << c.name << ": " << prefs.output;
    // Without a journal the system log is stderr.
    if (!std::filesystem::exists("/run/systemd/journal/socket")) {
      EXPECT_EQ(KlaxoRun::countOf(prefs.output, "Cannot keep log files in"), 1u) << c.name << ": " << prefs.output;
    }
  }
}

TEST(HostLifecycleTest, TerminationSignalEndsTheHostCleanly) {
  KlaxoRun klaxo;
  auto started = klaxo.start("wait-for-background.js", "");
  ASSERT_TRUE(KlaxoRun::waitForOutput(started, "waiting"));
  ::kill(started.pid, SIGTERM);
  auto ended = KlaxoRun::wait(started, std::chrono::seconds(30));
  EXPECT_EQ(ended.status, 128 + SIGTERM) << ended.output;
  EXPECT_NE(klaxo.logText().find("Stopping on signal 15."), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(klaxo.dataDirectory() / "Preferences" / "klaxo.json"));
  EXPECT_FALSE(std::filesystem::exists(klaxo.controlSocket())) << "the socket is removed on the way out";
}

}  // namespace
}  // namespace klaxo::integration
