#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// What the tests of the support bundle share: the development key pair's
// private half, the built klaxo-support, and the files and shell commands
// around them.
namespace klaxo::integration {

inline std::filesystem::path privateKey() {
  return std::filesystem::path(KLAXO_SOURCE_DIR) / "tools" / "support" / "development-private-key.pem";
}
inline std::string supportTool() { return std::string(KLAXO_BINARY_DIR) + "/tools/support/klaxo-support"; }

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Runs a shell command; its exit status.
inline int shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace klaxo::integration
