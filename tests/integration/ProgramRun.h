#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SpawnProgram.h"

extern char** environ;

namespace klaxo::integration {

// Runs a program to its end in a working directory of the test's choice,
// with some variables taken out of the environment, and keeps its stdout and
// stderr apart.
struct ProgramRun {
  std::filesystem::path workingDirectory = std::filesystem::current_path();
  std::set<std::string> unsetVariables;
  std::vector<std::string> addedVariables;  // NAME=VALUE
  std::chrono::seconds limit{60};

  struct Result {
    int status = -1;  // exit status; -1 when it did not start or end in time
    std::string out;
    std::string err;
  };

  // Output files go to outputDirectory (outputName.out / .err).
  Result run(const std::vector<std::string>& arguments, const std::filesystem::path& outputDirectory,
             const std::string& outputName = "program") const {
    auto outPath = outputDirectory / (outputName + ".out");
    auto errPath = outputDirectory / (outputName + ".err");
    Result result;
    pid_t child = spawn(arguments, outPath, errPath);
    if (child <= 0) return result;
    result.status = waitFor(child);
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
  }

  static std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::vector<std::string> environment() const {
    std::vector<std::string> kept;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string text = *entry;
      if (unsetVariables.count(text.substr(0, text.find('='))) == 0) kept.push_back(text);
    }
    kept.insert(kept.end(), addedVariables.begin(), addedVariables.end());
    return kept;
  }

  pid_t spawn(const std::vector<std::string>& arguments, const std::filesystem::path& outPath,
              const std::filesystem::path& errPath) const {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    const pid_t child = spawnProgram(arguments, environment(), actions);
    posix_spawn_file_actions_destroy(&actions);
    return child;
  }

  // The exit status, or -1 after killing a child that outlived the limit.
  int waitFor(pid_t child) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

}  // namespace klaxo::integration
