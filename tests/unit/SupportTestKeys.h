#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// The development key pair of the support bundle: the public half the
// resources ship, the private half kept under tools/ for tests.
namespace klaxo::testing {

inline std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::filesystem::path developmentPrivateKeyPath() {
  return std::filesystem::path(KLAXO_SOURCE_DIR) / "tools" / "support" / "development-private-key.pem";
}

inline std::string developmentPrivateKey() { return readText(developmentPrivateKeyPath()); }

// The public half as it appears in resources/LogSubmitter-Config.plist.
inline std::string developmentPublicKey() {
  const auto plist = readText(std::filesystem::path(KLAXO_SOURCE_DIR) / "resources" / "LogSubmitter-Config.plist");
  const auto begin = plist.find("-----BEGIN PUBLIC KEY-----");
  const std::string endMarker = "-----END PUBLIC KEY-----";
  const auto end = plist.find(endMarker, begin);
  return plist.substr(begin, end + endMarker.size() - begin) + "\n";
}

}  // namespace klaxo::testing
