/*
 * Checks how the launcher turns a browser setting into commands and how it starts them. The first
 * test looks at the argument vectors alone. The other two start small shell scripts as the
 * browser; each script writes what it saw to a file, and the test waits for that file, since
 * openUrl may return before the script is done.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "env/FakeEnv.h"
#include "platform/linux/SystemBrowserLauncher.h"

namespace klaxo::integration {
namespace {

using platform::linux_adapter::SystemBrowserLauncher;

TEST(SystemBrowserLauncherTest, TheBrowserVariableGivesArgumentVectorsInTurn) {
  // The & and $(...) would mean something to a shell. The URL has to stay a single argument,
  // character for character.
  const std::string url = "https://id.example.com/a?x=1&y=$(reboot)";
  using Commands = std::vector<std::vector<std::string>>;
  EXPECT_EQ(SystemBrowserLauncher::commandsFor(std::nullopt, url), (Commands{{"xdg-open", url}}));
  EXPECT_EQ(SystemBrowserLauncher::commandsFor("", url), (Commands{{"xdg-open", url}}));
  // A colon separates the browsers and spaces separate the arguments. The URL replaces %s where
  // there is one, as for w3m, and is added at the end where there is none, as for firefox.
  EXPECT_EQ(SystemBrowserLauncher::commandsFor("firefox --new-window:w3m %s -dump", url),
            (Commands{{"firefox", "--new-window", url}, {"w3m", url, "-dump"}}));
}

TEST(SystemBrowserLauncherTest, TheFirstBrowserThatStartsGetsTheUrl) {
  platform::fake::TemporaryDirectory scratch;
  const auto script = scratch.path() / "browser";
  const auto seen = scratch.path() / "seen";
  // Written aside and renamed: the test waits for the name, not for the shell's
  // redirection that creates the file before anything is in it.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > " << seen.string() << ".part\n"
                        << "mv " << seen.string() << ".part " << seen.string() << "\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  const std::string url = "https://id.example.com/a?x=1&y=$(reboot);z";
  // The first entry does not exist, so the launcher has to move on to the second and still report
  // no error.
  SystemBrowserLauncher launcher("/no/such/browser:" + script.string());
  EXPECT_FALSE(launcher.openUrl(url).has_value());
  // Waits up to 200 times 10 ms, about 2 seconds.
  for (int i = 0; i < 200 && !std::filesystem::exists(seen); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(seen);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, url);

  // With no entry left to try the call returns an error, and its description names the command
  // that failed.
  auto failed = SystemBrowserLauncher("/no/such/browser").openUrl(url);
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->code, ErrorCode::SignInErrorBrowserUnavailable);
  EXPECT_NE(failed->description.find("/no/such/browser"), std::string::npos);
  // A file URL is refused even with the default browser command.
  EXPECT_TRUE(SystemBrowserLauncher(std::nullopt).openUrl("file:///etc/passwd").has_value());
}

// The host blocks SIGTERM and SIGINT and ignores SIGPIPE; the browser it
// starts must still stop on SIGTERM like any other program.
TEST(SystemBrowserLauncherTest, TheBrowserStartsWithDefaultSignalHandling) {
  platform::fake::TemporaryDirectory scratch;
  const auto script = scratch.path() / "browser";
  const auto seen = scratch.path() / "signals";
  std::ofstream(script) << "#!/bin/sh\ngrep -E 'SigBlk|SigIgn' /proc/self/status > " << seen.string() << ".part\n"
                        << "mv " << seen.string() << ".part " << seen.string() << "\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);

  sigset_t hostMask, previousMask;
  ::sigemptyset(&hostMask);
  ::sigaddset(&hostMask, SIGTERM);
  ::sigaddset(&hostMask, SIGINT);
  // A blocked signal mask and ignored signals survive both fork and exec. Without a reset in the
  // launcher the script would inherit them, and its /proc status would show it.
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &hostMask, &previousMask), 0);
  struct sigaction ignore {
  }, previousPipe{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previousPipe);
  const auto failure = SystemBrowserLauncher(script.string()).openUrl("https://id.example.com/");
  ::sigaction(SIGPIPE, &previousPipe, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  // Checked after the signal state is restored, because a failing ASSERT returns at once and would
  // leave the test process with the changed mask.
  ASSERT_FALSE(failure.has_value()) << failure->description;

  for (int i = 0; i < 500 && !std::filesystem::exists(seen); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(seen);
  std::map<std::string, unsigned long long> masks;
  // Each line is a name with its colon and a hex mask, so the map's keys are "SigBlk:" and
  // "SigIgn:".
  for (std::string name, hex; in >> name >> hex;) masks[name] = std::stoull(hex, nullptr, 16);
  ASSERT_EQ(masks.size(), 2u) << "the script wrote both masks";
  // Signal n is bit n - 1 of the mask: SIGTERM is 15 on Linux, so its bit is 1 << 14, or 0x4000.
  const auto bit = [](int signal) { return 1ULL << (signal - 1); };
  EXPECT_EQ(masks["SigBlk:"], 0u);
  for (int signal : {SIGTERM, SIGINT, SIGPIPE, SIGHUP, SIGQUIT, SIGCHLD}) {
    EXPECT_EQ(masks["SigIgn:"] & bit(signal), 0u) << "signal " << signal << " is ignored";
  }
}

}  // namespace
}  // namespace klaxo::integration
