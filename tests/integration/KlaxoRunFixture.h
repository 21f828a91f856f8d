/*
 * Runs the klaxo binary as a child process and reports how it ended and what it printed. start()
 * builds the command line and environment and hands them to spawn(), which sends the child's
 * output to a numbered file; wait() polls the child, reaps it and reads that file back. run() is
 * the two in one step, and command() does the same for other subcommands. Runs of one object share
 * a data directory, so a later run sees what an earlier one left there. A child from start() stays
 * unreaped until its Started is passed to wait().
 */
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SpawnProgram.h"
#include "env/FakeEnv.h"

extern char** environ;

namespace klaxo::integration {

// Runs `klaxo run` with a scenario bundle from tests/scripts in a fresh data
// directory, with extra environment variables for the scenario, and keeps
// what it printed.
class KlaxoRun {
 public:
  struct Result {
    // A child ended by a signal gives 128 plus the signal number, so SIGTERM (15) reads as 143.
    int status = -1;  // exit status; -1 when it did not end in time
    std::string output;
  };

  KlaxoRun() = default;

  const std::filesystem::path& dataDirectory() const { return data_.path(); }
  // Options before the subcommand (--resources DIR) for every later run.
  void setGlobalArguments(std::vector<std::string> arguments) { globalArguments_ = std::move(arguments); }
  std::filesystem::path controlSocket() const { return data_.path() / "run" / "control.sock"; }
  static std::string klaxoPath() { return std::string(KLAXO_BINARY_DIR) + "/host/klaxo"; }
  static std::string scriptPath(const std::string& name) {
    return std::string(KLAXO_SOURCE_DIR) + "/tests/scripts/" + name;
  }

  Result run(const std::string& scenario, const std::string& apiUrl,
             std::map<std::string, std::string> environment = {}, std::chrono::seconds limit = std::chrono::seconds(60),
             std::vector<std::string> extraArguments = {}) {
    return wait(start(scenario, apiUrl, std::move(environment), std::move(extraArguments)), limit);
  }

  struct Started {
    pid_t pid = -1;
    std::filesystem::path output;
  };

  // Starts `klaxo run` without waiting for it.
  Started start(const std::string& scenario, const std::string& apiUrl,
                std::map<std::string, std::string> environment = {}, std::vector<std::string> extraArguments = {}) {
    // These assignments replace values the caller passed under the same three names.
    environment["KLAXO_BIN"] = klaxoPath();
    environment["KLAXO_CONTROL_SOCKET"] = controlSocket().string();
    environment["KLAXO_TEST_API_URL"] = apiUrl;
    std::vector<std::string> arguments = {klaxoPath(), "--data-dir", data_.path().string()};
    // Global options must stand between --data-dir and the subcommand, which the loop below adds.
    arguments.insert(arguments.end(), globalArguments_.begin(), globalArguments_.end());
    for (const auto& argument : {std::string("run"), std::string("--bundle"), scriptPath(scenario),
                                 std::string("--control-socket"), controlSocket().string()}) {
      arguments.push_back(argument);
    }
    // An empty URL leaves the option out, while KLAXO_TEST_API_URL is still set, to an empty
    // value.
    if (!apiUrl.empty()) {
      arguments.push_back("--api-url-default");
      arguments.push_back(apiUrl);
    }
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    Started started;
    // The counter gives every child its own file, output-0.txt, then output-1.txt. With a shared
    // name, O_TRUNC in spawn() would wipe what an earlier run printed.
    started.output = data_.path() / ("output-" + std::to_string(runs_++) + ".txt");
    started.pid = spawn(arguments, environment, started.output);
    return started;
  }

  // Runs another subcommand on the same data directory:
  // `klaxo --data-dir DIR arguments...`.
  Result command(const std::vector<std::string>& arguments, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::vector<std::string> all = {klaxoPath(), "--data-dir", data_.path().string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    Started started;
    started.output = data_.path() / ("output-" + std::to_string(runs_++) + ".txt");
    // The empty map means the child gets the test's own environment unchanged, without the KLAXO_
    // variables that start() sets.
    started.pid = spawn(all, {}, started.output);
    return wait(started, limit);
  }

  // Waits for a started run, killing it when it outlives limit.
  static Result wait(const Started& started, std::chrono::seconds limit = std::chrono::seconds(60)) {
    Result result;
    // waitpid() takes -1 as any child and 0 as any in the process group, so a failed spawn must
    // not get that far. The result keeps status -1 and empty output.
    if (started.pid <= 0) return result;
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // WNOHANG makes waitpid() return 0 while the child still runs, which lets the loop check the
    // deadline between polls.
    while (::waitpid(started.pid, &status, WNOHANG) == 0) {
      // Past the deadline the child is killed and then reaped with a blocking wait, so no zombie
      // is left. The status stays -1, but the output up to that point is returned to help explain
      // the hang.
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(started.pid, SIGKILL);
        ::waitpid(started.pid, &status, 0);
        result.output = readFile(started.output);
        return result;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.output = readFile(started.output);
    return result;
  }

  // Waits (bounded) until the run has printed text.
  static bool waitForOutput(const Started& started, const std::string& text,
                            std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The whole file is read again on each poll, so text that arrives in several writes is still
    // found. The child's end is not noticed here: if it exits without printing the text, this
    // waits out the full limit.
    while (readFile(started.output).find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // Every log file of the run, concatenated.
  std::string logText() const {
    std::string text;
    auto logs = data_.path() / "Documents" / "Logs";
    // directory_iterator throws on a missing directory, so a run that has logged nothing yields an
    // empty string. The order in which files are joined is unspecified.
    if (!std::filesystem::exists(logs)) return text;
    for (const auto& entry : std::filesystem::directory_iterator(logs)) text += readFile(entry.path());
    return text;
  }

  nlohmann::json preferences() const {
    auto text = readFile(data_.path() / "Preferences" / "klaxo.json");
    // With exceptions turned off, a parse failure gives a discarded value. A missing file reads as
    // empty text, which fails to parse too, so both cases end as an empty object.
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    return parsed.is_discarded() ? nlohmann::json::object() : parsed;
  }

  // A file that cannot be opened reads as an empty string, which lets waitForOutput() poll before
  // the child's file exists.
  static std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static std::size_t countOf(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    // The search resumes after the whole match, so overlapping matches count once: "aa" occurs
    // twice in "aaaa". The needle must not be empty, or the position would never advance.
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
    return count;
  }

 private:
  static pid_t spawn(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& extra,
                     const std::filesystem::path& outputFile) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string text = *entry;
      auto name = text.substr(0, text.find('='));
      // An inherited variable that extra also names is dropped, so that the child does not get two
      // entries for one name.
      if (extra.count(name) == 0) environment.push_back(text);
    }
    for (const auto& [name, value] : extra) environment.push_back(name + "=" + value);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The order matters: descriptor 1 is opened on the file first, then 2 is made a copy of it.
    // Both streams share one file offset, so their output interleaves instead of overwriting.
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const pid_t child = spawnProgram(arguments, std::move(environment), actions);
    posix_spawn_file_actions_destroy(&actions);
    return child;
  }

  platform::fake::TemporaryDirectory data_;
  // Used by start() only; command() does not add them.
  std::vector<std::string> globalArguments_;
  int runs_ = 0;
};

}  // namespace klaxo::integration
