/*
 * Runs the real klaxo program as a child process and checks how it starts, shares its data
 * directory and ends, by exit status, output, log text and the files left behind. A test either
 * runs a bundle or command to its end, or starts a host, waits for a text in its output, acts on
 * it with a signal or a control command and waits for the end. That text has to come first: a
 * signal or command sent earlier could meet a host that is still starting.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <future>

#include "KlaxoRunFixture.h"
#include "base/FileDescriptor.h"
#include "host/ControlServer.h"
#include "host/RunCommand.h"

namespace klaxo::integration {
namespace {

// Counts newlines, so a last line without one is not counted.
std::size_t lineCount(const std::string& text) { return KlaxoRun::countOf(text, "\n"); }

TEST(HostLifecycleTest, StartFailuresAreOneLineErrorsWithANonZeroStatus) {
  struct Case {
    std::string bundle;
    std::vector<std::string> arguments;
    std::string message;
  };
  KlaxoRun programs;
  auto program = [&](const std::string& name, const std::string& text) {
    auto path = programs.dataDirectory() / name;
    // The temporary stream closes at the end of this statement, so the script is complete before
    // it is made executable and run.
    std::ofstream(path) << text;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  };
  const Case cases[] = {
      {"no-such-bundle.js", {}, "does not exist or cannot be read"},
      {"host-probe.js", {"--node", "/nonexistent/node"}, "was not found; install Node.js"},
      {"host-probe.js", {"--node", "/bin/true"}, "/bin/true is not Node.js"},
      {"host-probe.js", {"--node", program("old-node", "#!/bin/sh\necho v16.20.2\n")}, "v16.20.2 ("},
      {"host-probe.js", {"--node", program("silent-node", "#!/bin/sh\nexit 1\n")}, "is not Node.js"},
  };
  for (const auto& c : cases) {
    KlaxoRun klaxo;
    auto run = klaxo.run(c.bundle, "", {}, std::chrono::seconds(30), c.arguments);
    EXPECT_EQ(run.status, 2) << run.output;
    // Cuts off whatever was printed before the error. From there on exactly one newline may
    // follow, so a second line after the message fails the count. Without "klaxo: " in the output
    // substr() throws, which fails the test too.
    auto error = run.output.substr(run.output.find("klaxo: "));
    EXPECT_NE(error.find(c.message), std::string::npos) << run.output;
    EXPECT_EQ(lineCount(error), 1u) << error;
  }
}

TEST(HostLifecycleTest, CrashingBundleEndsTheHostWithItsStatus) {
  KlaxoRun klaxo;
  auto run = klaxo.run("throws-at-load.js", "");
  // Node.js exits with 1 after an uncaught error, and the host passes that on; 2 is its status for
  // a failed start.
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("this bundle fails while loading"), std::string::npos);
}

// Ends a host that runs wait-for-background.js: the control command sends the app to the
// background, on which the bundle finishes with status 0. It also proves that the host's control
// socket still works. An ASSERT_ failing in here leaves only this helper, and the calling test
// goes on.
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
    // The refusal has to come before anything is written, so no success may be printed either.
    EXPECT_EQ(refused.output.find("session stored"), std::string::npos) << refused.output;
  }
  // Has to end before the commands below, which are refused as long as it runs.
  endWaitingHost(klaxo, host);
  // Once the host is gone the same commands work.
  auto stored = klaxo.command({"session", session.string()});
  EXPECT_EQ(stored.status, 0) << stored.output;
  EXPECT_NE(stored.output.find("session stored"), std::string::npos) << stored.output;
  auto prefs = klaxo.command({"prefs"});
  EXPECT_EQ(prefs.status, 0) << prefs.output;
  // The user id can only come from session.json, so the session command really stored it.
  EXPECT_NE(prefs.output.find("u-42"), std::string::npos) << prefs.output;
}

TEST(HostLifecycleTest, LogFilesThatCannotBeKeptFallBackToTheSystemLogAndCommandsStillWork) {
  struct Case {
    std::string name;
    // Gets the Documents path of a fresh data directory and puts an obstacle there before the
    // first command runs.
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
         // A directory in the log file's place cannot be opened for writing, whatever the user's
         // rights.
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
      // Exactly once: one command must not repeat the warning. With a journal the warning goes
      // there and the output says nothing of it, hence the condition.
      EXPECT_EQ(KlaxoRun::countOf(prefs.output, "Cannot keep log files in"), 1u) << c.name << ": " << prefs.output;
    }
  }
}

// A default is what the host uses until the script chooses a URL: a later
// default option replaces the earlier default, for prefs and for run alike.
TEST(HostLifecycleTest, ALaterDefaultApiOptionReplacesTheEarlierDefaultButNotAChosenUrl) {
  KlaxoRun klaxo;
  // Returns the API_URL that prefs prints. Parsing starts at the first brace, as other lines may
  // come before the JSON. Text that does not parse yields a value that is no object, and so an
  // empty string, which matches none of the expected URLs.
  auto apiUrlOf = [&](const std::vector<std::string>& arguments) {
    auto prefs = klaxo.command(arguments);
    EXPECT_EQ(prefs.status, 0) << prefs.output;
    auto stored = nlohmann::json::parse(prefs.output.substr(prefs.output.find('{')), nullptr, false);
    return stored.is_object() ? stored.value("API_URL", std::string()) : std::string();
  };
  // The calls share one data directory, so the second meets the default the first one left:
  // a.example has to give way to b.example.
  EXPECT_EQ(apiUrlOf({"--api-host-default", "a.example", "prefs"}), "https://a.example/api");
  EXPECT_EQ(apiUrlOf({"--api-host-default", "b.example", "prefs"}), "https://b.example/api");

  klaxo.setGlobalArguments({"--api-host-default", "r.example:8443"});
  auto run = klaxo.run("no-native-call.js", "");
  EXPECT_EQ(run.status, 0) << run.output;
  auto file = klaxo.dataDirectory() / "Preferences" / "klaxo.json";
  EXPECT_NE(KlaxoRun::readFile(file).find("https://r.example:8443/api"), std::string::npos) << KlaxoRun::readFile(file);

  auto preferences = nlohmann::json::parse(KlaxoRun::readFile(file));
  // Written while no host runs, in place of a script choosing a URL. It differs from each default
  // given so far, and c.example below must not replace it.
  preferences["API_URL"] = "https://chosen.example/api";
  std::ofstream(file, std::ios::trunc) << preferences.dump();
  EXPECT_EQ(apiUrlOf({"--api-host-default", "c.example", "prefs"}), "https://chosen.example/api");
}

TEST(HostLifecycleTest, StopSignalsEndTheHostCleanlyWith128PlusTheSignal) {
  for (int signal : {SIGINT, SIGTERM}) {
    KlaxoRun klaxo;
    auto started = klaxo.start("wait-for-background.js", "");
    ASSERT_TRUE(KlaxoRun::waitForOutput(started, "waiting"));
    ::kill(started.pid, signal);
    auto ended = KlaxoRun::wait(started, std::chrono::seconds(30));
    // SIGINT is 2 and SIGTERM 15, so the expected statuses are 130 and 143.
    EXPECT_EQ(ended.status, 128 + signal) << ended.output;
    EXPECT_NE(klaxo.logText().find("Stopping on signal " + std::to_string(signal) + "."), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(klaxo.dataDirectory() / "Preferences" / "klaxo.json"));
    EXPECT_FALSE(std::filesystem::exists(klaxo.controlSocket())) << "the socket is removed on the way out";
  }
}

// systemd's end of a notify service: a datagram socket the host is told of.
TEST(HostLifecycleTest, SystemdHearsReadyAfterTheLaunchWatchdogPingsAndStopping) {
  KlaxoRun klaxo;
  // The pid keeps the sockets of test programs running at the same time apart.
  const auto path = klaxo.dataDirectory().parent_path() / ("notify-" + std::to_string(::getpid()));
  FileDescriptor socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // address starts zeroed and one byte is left out, so the text stays terminated. The path has to
  // fit into sun_path, because the host is told the full path and would otherwise send elsewhere.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  // bind() fails if a file of this name already exists.
  std::filesystem::remove(path);
  ASSERT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // Bounds each recv() to five seconds, so a silent host gives "(nothing)" and a failed check
  // instead of a hanging test.
  timeval wait{5, 0};
  ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  // Each call takes one datagram, so the texts compared below are whole messages: READY and its
  // STATUS have to arrive together.
  auto next = [&] {
    char buffer[512];
    const auto size = ::recv(socket.get(), buffer, sizeof buffer, 0);
    return size > 0 ? std::string(buffer, static_cast<std::size_t>(size)) : std::string("(nothing)");
  };
  // The socket is bound by now, so the first message cannot be missed. 200000 microseconds ask for
  // a sign of life at least each 0.2 s, far inside the receive timeout.
  auto started =
      klaxo.start("wait-for-background.js", "", {{"NOTIFY_SOCKET", path.string()}, {"WATCHDOG_USEC", "200000"}});
  EXPECT_EQ(next(), "READY=1\nSTATUS=Running without a desktop session");
  ASSERT_TRUE(KlaxoRun::waitForOutput(started, "waiting")) << "the script was started before READY";
  EXPECT_EQ(next(), "WATCHDOG=1");
  EXPECT_EQ(next(), "WATCHDOG=1");
  ::kill(started.pid, SIGTERM);
  std::string message;
  // Pings sent before the host handled the signal may still be queued and are skipped. Silence
  // ends the loop too, with "(nothing)", and the check below then fails.
  while ((message = next()) == "WATCHDOG=1") {
  }
  EXPECT_EQ(message, "STOPPING=1\nSTATUS=Stopping");
  EXPECT_EQ(KlaxoRun::wait(started, std::chrono::seconds(30)).status, 128 + SIGTERM);
  std::filesystem::remove(path);
}

TEST(HostLifecycleTest, AStopSignalEndsTheHostWhileTheScriptReadsNothing) {
  KlaxoRun klaxo;
  // Far more settings than a socket buffer holds, for a "Node.js" that never reads them.
  nlohmann::json preferences = nlohmann::json::object();
  // 4000 values of 2000 characters make about 8 MB, so a host that waits for the script to take
  // them all would wait for ever.
  for (int i = 0; i < 4000; ++i) preferences["Bulk" + std::to_string(i)] = std::string(2000, 'v');
  std::filesystem::create_directories(klaxo.dataDirectory() / "Preferences");
  std::ofstream(klaxo.dataDirectory() / "Preferences" / "klaxo.json") << preferences.dump();
  // exec puts sleep in the shell's place, so the host's child stays a single process and no sleep
  // is left over when it ends.
  auto deafNode = klaxo.dataDirectory() / "deaf-node";
  // It answers the host's version question as Node.js 20 does, then reads nothing.
  std::ofstream(deafNode)
      << "#!/bin/sh\n[ \"$1\" = --version ] && { echo v20.11.1; exit 0; }\necho started\nexec sleep 600\n";
  std::filesystem::permissions(deafNode, std::filesystem::perms::owner_all);
  auto started = klaxo.start("no-native-call.js", "", {}, {"--node", deafNode.string()});
  // Printed only on the second kind of call, so the host is past its version question and has
  // started the script.
  ASSERT_TRUE(KlaxoRun::waitForOutput(started, "started"));
  ::kill(started.pid, SIGTERM);
  auto ended = KlaxoRun::wait(started, std::chrono::seconds(30));
  EXPECT_EQ(ended.status, 128 + SIGTERM) << ended.output;
}

// A main queue stuck in a long task cannot run the orderly stop; the host
// still ends within its deadline after the signal, with the signal's status,
// and says so in the log.
TEST(HostLifecycleTest, AStopSignalEndsTheHostWhileTheMainQueueIsBusy) {
  KlaxoRun klaxo;
  // The variable is set for this host alone; the test-hold-main-queue command below goes with it.
  auto started = klaxo.start("wait-for-background.js", "", {{"KLAXO_TEST_HOOKS", "1"}});
  ASSERT_TRUE(KlaxoRun::waitForOutput(started, "waiting"));
  // Far longer than the wait below: only the deadline can end the host in time.
  auto holding = std::async(std::launch::async, [&] {
    return host::sendControlCommand(klaxo.controlSocket(), {"test-hold-main-queue", "300"});
  });
  // FAIL() leaves the test, and the destructor of holding then waits for its thread. Killing the
  // host first closes the connection that thread may still be waiting on.
  if (!KlaxoRun::waitForOutput(started, "holding the main queue")) {
    ::kill(started.pid, SIGKILL);
    KlaxoRun::wait(started);
    FAIL() << "the host did not hold its main queue";
  }
  ::kill(started.pid, SIGTERM);
  auto ended = KlaxoRun::wait(started, host::kStopDeadline + std::chrono::seconds(30));
  // The forced end gives the same status as an orderly stop, 143 for SIGTERM; only the log tells
  // the two apart.
  EXPECT_EQ(ended.status, 128 + SIGTERM) << ended.output;
  EXPECT_NE(klaxo.logText().find("The orderly stop did not finish within"), std::string::npos) << klaxo.logText();
  holding.wait();
}

// True once pid has ended (gone, or a zombie waiting for its new parent).
bool processEnded(pid_t pid) {
  auto stat = KlaxoRun::readFile("/proc/" + std::to_string(pid) + "/stat");
  // The program name stands in brackets and may itself contain ") ", so the last one is searched.
  // In "4711 (node) S 1" it is at index 10 and the state letter two further, at 12. Text without
  // it, as when the process is gone, counts as ended.
  auto afterName = stat.rfind(") ");
  if (afterName == std::string::npos || afterName + 2 >= stat.size()) return true;
  char state = stat[afterName + 2];
  return state == 'Z' || state == 'X';
}

TEST(HostLifecycleTest, TheScriptDiesWithAKilledHost) {
  KlaxoRun klaxo;
  auto started = klaxo.start("outlives-nothing.js", "");
  ASSERT_TRUE(KlaxoRun::waitForOutput(started, "script pid "));
  auto output = KlaxoRun::readFile(started.output);
  // "script pid " has 11 characters; stoi() stops at the first character that is no digit.
  pid_t script = std::stoi(output.substr(output.find("script pid ") + 11));
  ::kill(started.pid, SIGKILL);
  // SIGKILL cannot be caught, so the host had no chance to end the script itself. This collects
  // the dead host; the script has to go without its help.
  KlaxoRun::wait(started);
  // The script is the host's child, not the test's, so the test cannot wait for it with waitpid()
  // and polls /proc instead.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!processEnded(script) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Looked up once and kept, because the kill in the next line would change the answer. A script
  // still alive is ended before the check, so a failure leaves no process behind.
  bool ended = processEnded(script);
  if (!ended) ::kill(script, SIGKILL);
  EXPECT_TRUE(ended) << "Node.js outlived the host";
}

TEST(HostLifecycleTest, ResourcesElsewhereStillFindTheRuntime) {
  KlaxoRun klaxo;
  auto resources = klaxo.dataDirectory() / "elsewhere" / "resources";
  std::filesystem::create_directories(resources.parent_path());
  // Copies the resources directory and nothing that lies beside it, so a runtime looked for
  // relative to --resources would not be found. copy() creates the target itself and needs only
  // its parent.
  std::filesystem::copy(KLAXO_SOURCE_DIR "/resources", resources, std::filesystem::copy_options::recursive);
  klaxo.setGlobalArguments({"--resources", resources.string()});
  auto run = klaxo.run("no-native-call.js", "", {}, std::chrono::seconds(30));
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("nothing native was needed"), std::string::npos) << run.output;
}

TEST(HostLifecycleTest, ABadMessageFromTheScriptNeverStopsTheHost) {
  KlaxoRun klaxo;
  auto run = klaxo.run("bad-messages.js", "", {}, std::chrono::seconds(60));
  EXPECT_EQ(run.status, 0) << run.output;
  // Shows that a call still gets its answer in the run that sends the bad messages.
  EXPECT_NE(run.output.find("answered true"), std::string::npos) << run.output;
  auto log = klaxo.logText();
  // Each text is searched on its own, so their order in the log is not checked. The bytes EF BF BD
  // are U+FFFD in UTF-8, the replacement character, which stands where the broken half of the
  // emoji was.
  for (const char* expected : {"A message needs a text \"type\". Message dropped.",
                               "A call needs a text \"module\" and a text \"method\". Call rejected.",
                               "\"observe\" needs a text \"module\" and a true or false \"listening\".",
                               "\"settings.set\" needs an object \"values\".", "nests more than 64 arrays",
                               "dropped a line from the script longer than", "half an emoji \xEF\xBF\xBD",
                               "it is not JSON (the parser stopped at byte", "still serving after bad input"}) {
    EXPECT_NE(log.find(expected), std::string::npos) << expected;
  }
  // A line that does not parse may hold tokens; the log never quotes it.
  EXPECT_EQ(log.find("unlogged-secret"), std::string::npos);
}

}  // namespace
}  // namespace klaxo::integration
