#pragma once

#include <spawn.h>

#include <string>
#include <vector>

namespace klaxo::integration {

// Starts the program arguments[0] with those arguments, the environment
// given as NAME=VALUE texts, and the file actions; the child's pid, or -1.
inline pid_t spawnProgram(const std::vector<std::string>& arguments, std::vector<std::string> environment,
                          const posix_spawn_file_actions_t& actions) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t child = -1;
  int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  return spawned == 0 ? child : -1;
}

}  // namespace klaxo::integration
