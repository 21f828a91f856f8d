/*
 * Turns a URL into candidate command lines and starts them in order until one gets a process.
 * openUrl() checks the scheme first, takes the candidates from commandsFor() and hands each to
 * spawn(), collecting the reasons of those that fail. A started command ends the search whatever
 * its later exit status, which a detached thread only logs.
 */
#include "platform/linux/SystemBrowserLauncher.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "base/Text.h"
#include "platform/linux/ChildSignals.h"
#include "platform/logging/Logging.h"

extern char** environ;

namespace klaxo::platform::linux_adapter {
namespace {

// Starts arguments with stdin and stdout on /dev/null (stderr stays the
// host's, where a browser's complaints belong); the pid or the errno.
std::pair<pid_t, int> spawn(const std::vector<std::string>& arguments) {
  // The pointers refer into arguments, which must stay unchanged until the spawn call returns; the
  // closing null ends the vector for posix_spawnp.
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // The browser may outlive the host: it must not hold the host's sockets.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  pid_t pid = -1;
  const ChildSignalDefaults signals;
  const int failure = posix_spawnp(&pid, argv[0], &actions, signals.attributes(), argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error number directly, so it is passed on here and errno is not
  // consulted.
  return {failure == 0 ? pid : -1, failure};
}

}  // namespace

std::vector<std::vector<std::string>> SystemBrowserLauncher::commandsFor(
    const std::optional<std::string>& browserVariable, const std::string& url) {
  std::vector<std::vector<std::string>> commands;
  if (browserVariable) {
    // Splitting comes before the URL is put in, so colons in the URL cut nothing. With "one --tab
    // %s:two" the results are {one, --tab, URL} and {two, URL}.
    for (const auto& entry : text::split(*browserVariable, ':')) {
      std::vector<std::string> words;
      bool placed = false;
      for (auto& word : text::split(entry, ' ')) {
        if (word.empty()) continue;
        if (auto at = word.find("%s"); at != std::string::npos) {
          word.replace(at, 2, url);
          placed = true;
        }
        words.push_back(std::move(word));
      }
      // Empty entries, as from "::" or blanks alone, give no command.
      if (words.empty()) continue;
      if (!placed) words.push_back(url);
      commands.push_back(std::move(words));
    }
  }
  // The fallback applies only when the variable yields no command, not when its commands fail to
  // start.
  if (commands.empty()) commands.push_back({"xdg-open", url});
  return commands;
}

std::optional<Error> SystemBrowserLauncher::openUrl(const std::string& url) {
  // Only web addresses: anything else could be read as an option or a file.
  if (!url.starts_with("https://") && !url.starts_with("http://")) {
    return Error{.domain = ErrorDomain::SignIn,
                 .code = ErrorCode::SignInErrorBrowserUnavailable,
                 .description = "Only http and https addresses are opened in the browser."};
  }
  std::string failures;
  for (const auto& command : commandsFor(browserVariable_, url)) {
    const auto [started, failure] = spawn(command);
    if (started > 0) {
      const pid_t pid = started;
      Log::info("Opened the browser with " + command.front() + ".");
      // Collects the exit so that no zombie stays; a browser may run long.
      std::thread([pid, name = command.front()] {
        int status = 0;
        // A normal exit with 0 stays quiet. Death by a signal is reported as 128 plus its number,
        // so SIGTERM (15) gives 143.
        if (::waitpid(pid, &status, 0) == pid && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
          Log::warning("The browser command " + name + " ended with status " +
                       std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) + ".");
        }
      }).detach();
      return std::nullopt;
    }
    failures += (failures.empty() ? "" : "; ") + command.front() + ": " + std::strerror(failure);
  }
  return Error{.domain = ErrorDomain::SignIn,
               .code = ErrorCode::SignInErrorBrowserUnavailable,
               .description = "No browser could be started (" + failures + ")."};
}

}  // namespace klaxo::platform::linux_adapter
