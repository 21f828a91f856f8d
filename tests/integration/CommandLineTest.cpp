// The klaxo command line: help texts that name every command and option, the
// usage and status 2 for a command line or control command that is wrong, and
// the launch arguments of `klaxo run`.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "ProgramRun.h"
#include "env/FakeEnv.h"
#include "host/ControlCommands.h"
#include "host/Simulator.h"

namespace klaxo::integration {
namespace {

std::size_t lineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

std::string klaxo() { return std::string(KLAXO_BINARY_DIR) + "/host/klaxo"; }

class CommandLineTest : public ::testing::Test {
 protected:
  ProgramRun::Result klaxoWith(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), klaxo());
    return ProgramRun{}.run(arguments, scratch.path(), "klaxo-" + std::to_string(runs++));
  }
  // A socket path where no host listens: a command that reached for the host
  // would fail to connect (status 1).
  std::string noHost() const { return (scratch.path() / "nobody.sock").string(); }

  platform::fake::TemporaryDirectory scratch;
  int runs = 0;
};

struct HelpCase {
  std::vector<std::string> arguments;
  std::vector<std::string> named;
};

TEST_F(CommandLineTest, TheHelpTextsNameEveryCommandAndOption) {
  const std::vector<HelpCase> cases = {
      {{"--help"},
       {"version", "prefs", "session", "run", "ctl", "--data-dir DIR", "--resources DIR", "--api-host-default HOST",
        "klaxo ctl --help"}},
      {{"run", "--help"},
       {"--bundle FILE", "--api-url-default URL", "--control-socket PATH", "--node NODE", "--ca-file PEM",
        "--support-storage-url URL", "--location-authorization notDetermined|restricted|denied|always|whenInUse",
        "--alert-answer cancel|settings|ok", "--battery LEVEL", "--route FILE.gpx", "--speed-factor X", "ARGUMENTS",
        "--log-level LEVEL", "KLAXO_LOG_LEVEL", "LaunchAgent"}},
      {{"session", "--help"}, {"FILE.json"}},
      {{"ctl", "--help"},
       {"--control-socket PATH", "app active|inactive|background", "location set LAT LNG", "location route FILE.gpx",
        "location authorization", "location services on|off", "alert cancel|settings|ok", "battery LEVEL|-1|system",
        "status"}},
      {{"ctl", "location", "--help"}, {"location set LAT LNG", "battery LEVEL|-1|system"}},
  };
  for (const auto& helpCase : cases) {
    auto result = klaxoWith(helpCase.arguments);
    SCOPED_TRACE(helpCase.arguments.size() > 1 ? helpCase.arguments[0] + " " + helpCase.arguments[1]
                                               : helpCase.arguments[0]);
    EXPECT_EQ(result.status, 0) << result.err;
    for (const auto& text : helpCase.named)
      EXPECT_NE(result.out.find(text), std::string::npos) << text << "\n" << result.out;
  }
}

TEST_F(CommandLineTest, TheControlHelpGivesEveryCommandItsArgumentsAndMeaning) {
  auto help = klaxoWith({"ctl", "--help"}).out;
  for (const auto& command : host::controlCommands()) {
    std::string usage = command.word;
    if (*command.arguments != '\0') usage += std::string(" ") + command.arguments;
    EXPECT_NE(help.find("  " + usage + "\n"), std::string::npos) << usage;
    EXPECT_NE(help.find(command.meaning), std::string::npos) << command.meaning;
  }
}

TEST_F(CommandLineTest, AWrongCommandPrintsTheUsageAndExits2) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"bogus"},
      {"--bogus", "version"},
      {"version", "extra"},
      {"session"},
      {"run", "--bogus"},
      {"run", "--speed-factor", "fast"},
      {"ctl", "--control-socket", noHost()},
      {"ctl", "--control-socket", noHost(), "bogus"},
      {"ctl", "--control-socket", noHost(), "push-everything", "now"},
  };
  for (const auto& arguments : cases) {
    auto result = klaxoWith(arguments);
    std::string line;
    for (const auto& argument : arguments) line += argument + " ";
    SCOPED_TRACE(line);
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_NE(result.err.find("Usage:"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
  }
}

// A value no run could use is refused before anything starts, with one line
// that names the option or what is missing, and status 2.
TEST_F(CommandLineTest, UnusableDefaultsAndMissingResourcesAreOneLineErrorsWithStatus2) {
  struct Case {
    std::vector<std::string> arguments;
    std::string named;
  };
  const std::vector<Case> cases = {
      {{"run", "--api-url-default", "localhost:8080"}, "--api-url-default"},
      {{"run", "--api-url-default", "htp://127.0.0.1:8080/api"}, "--api-url-default"},
      {{"run", "--api-url-default", "http:///api"}, "--api-url-default"},
      {{"run", "--api-url-default", "https://exa mple.org"}, "--api-url-default"},
      {{"--api-host-default", "https://api.example.org", "prefs"}, "--api-host-default"},
      {{"--api-host-default", "", "prefs"}, "--api-host-default"},
      {{"--resources", scratch.path().string(), "version"}, "no version in"},
  };
  for (const auto& c : cases) {
    auto result = klaxoWith(c.arguments);
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1] + " " + c.arguments[2]);
    EXPECT_EQ(result.status, 2) << result.err;
    // The program's own first line (the OS log may come before it).
    auto own = result.err.substr(result.err.find("klaxo: "));
    EXPECT_NE(own.substr(0, own.find('\n')).find(c.named), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find("(null)"), std::string::npos) << result.out;
  }
}

// klaxo, klaxo-support and klaxo-devserver follow one convention: --version
// and status 0; a command line that does not parse ends with status 2; an
// option on the wrong side of the command word is named with its place.
TEST_F(CommandLineTest, TheThreeProgramsAgreeOnVersionUsageStatusAndOptionPlaces) {
  const std::string support = std::string(KLAXO_BINARY_DIR) + "/tools/support/klaxo-support";
  const std::string devserver = std::string(KLAXO_BINARY_DIR) + "/tools/devserver/klaxo-devserver";
  struct Case {
    std::vector<std::string> line;
    int status;
    std::string said;  // on stdout for status 0, else on stderr
  };
  const std::vector<Case> cases = {
      {{klaxo(), "--version"}, 0, "klaxo "},
      {{support, "--version"}, 0, "klaxo-support "},
      {{devserver, "--version"}, 0, "klaxo-devserver "},
      {{support}, 2, "Usage:"},
      {{support, "open"}, 2, "Usage:"},
      {{support, "open", "b.zip", "--key", "k.pem", "extra", "words"}, 2, "Usage:"},
      {{devserver, "extra"}, 2, "Usage:"},
      {{devserver, "--port", "70000"}, 2, "Usage:"},
      {{klaxo(), "run", "--data-dir", "x"}, 2, "--data-dir belongs before the command: klaxo --data-dir"},
      {{klaxo(), "--control-socket", noHost(), "ctl", "status"},
       2,
       "--control-socket is an option of the command ctl and goes after it: klaxo ctl --control-socket"},
      {{support, "--key", "k.pem", "open", "b.zip"},
       2,
       "--key is an option of the command open and goes after it: klaxo-support open --key"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& word : c.line) line += std::filesystem::path(word).filename().string() + " ";
    SCOPED_TRACE(line);
    auto result = ProgramRun{}.run(c.line, scratch.path(), "program-" + std::to_string(runs++));
    EXPECT_EQ(result.status, c.status) << result.err;
    const auto& said = c.status == 0 ? result.out : result.err;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
  }
}

// The client reads a push document only from a regular file and never waits
// to open it; a location fix out of range is refused before the host is asked.
TEST_F(CommandLineTest, TheClientRefusesDocumentsThatAreNoFilesAndFixesOutOfRange) {
  const auto fifo = scratch.path() / "no-writer";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> command;
    int status;
    std::string said;
  };
  const std::vector<Case> cases = {
      {{"push", fifo.string()}, 1, "no-writer is not a regular file"},
      {{"push", scratch.path().string()}, 1, "is not a regular file"},
      {{"location", "set", "91", "0"}, 2, "LAT takes a number from -90 to 90, not 91"},
      {{"location", "set", "0", "-180.5"}, 2, "LNG takes a number from -180 to 180, not -180.5"},
      {{"location", "set", "45", "7", "--accuracy", "-5"}, 2, "--accuracy takes a number from 0 to 100000, not -5"},
      {{"location", "set", "45", "7", "--speed", "-1"}, 2, "--speed takes a number from 0 to 1000, not -1"},
      {{"location", "set", "45", "7", "--course", "361"}, 2, "--course takes a number from 0 to 360, not 361"},
      {{"location", "set", "45", "7", "--course", "nan"}, 2, "--course takes a number"},
      {{"location", "set", "45", "7", "--altitude", "3"}, 2, "unknown option --altitude"},
      // A good fix goes to the host, which is not there.
      {{"location", "set", "45", "7", "--accuracy", "0", "--speed", "3", "--course", "360"}, 1, "klaxo ctl: "},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {"ctl", "--control-socket", noHost()};
    arguments.insert(arguments.end(), c.command.begin(), c.command.end());
    auto result = klaxoWith(arguments);
    SCOPED_TRACE(c.said);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
    EXPECT_EQ(lineCount(result.err), 1u) << result.err;
  }
}

// Wrong arguments of a known command are the host's to judge, so the client
// asks it; with no host there, that is a failure to connect (status 1).
TEST_F(CommandLineTest, AKnownControlCommandStillGoesToTheHost) {
  for (const auto& command : host::controlCommands()) {
    auto result = klaxoWith({"ctl", "--control-socket", noHost(), command.word, "whatever"});
    EXPECT_EQ(result.status, 1) << command.word << ": " << result.err;
    EXPECT_EQ(result.err.find("Usage:"), std::string::npos) << result.err;
  }
}

// The client refuses words it does not list; each word it lists must be one
// the host's simulator runs.
TEST_F(CommandLineTest, EveryListedControlCommandIsOneTheHostRuns) {
  platform::fake::FakeEnv fake;
  host::Simulator simulator{fake.env()};
  auto unknown = [&simulator](const std::string& word) {
    auto answer = simulator.handle({word});
    return answer.value("error", std::string()).rfind("unknown command", 0) == 0;
  };
  for (const auto& command : host::controlCommands()) EXPECT_FALSE(unknown(command.word)) << command.word;
  EXPECT_TRUE(unknown("bogus"));
}

}  // namespace
}  // namespace klaxo::integration
