#include "platform/linux/LinuxDevice.h"

#include <unistd.h>

#include <array>
#include <fstream>

namespace klaxo::platform::linux_adapter {
namespace {

// These files are a few hundred bytes; a longer line is not one of theirs.
constexpr std::size_t kMaxLineBytes = 4096;

std::string unquote(std::string_view value) {
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
    return std::string(value.substr(1, value.size() - 2));
  }
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    std::string text;
    for (std::size_t i = 1; i + 1 < value.size(); ++i) {
      if (value[i] == '\\' && i + 2 < value.size()) ++i;
      text.push_back(value[i]);
    }
    return text;
  }
  return std::string(value);
}

std::string hostName() {
  std::array<char, 256> buffer{};
  if (gethostname(buffer.data(), buffer.size() - 1) != 0) return "localhost";
  return buffer.data();
}

}  // namespace

std::optional<std::string> LinuxDevice::readAssignment(const std::filesystem::path& file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > kMaxLineBytes) continue;
    if (line.compare(0, key.size() + 1, key + "=") != 0) continue;
    auto value = unquote(std::string_view(line).substr(key.size() + 1));
    if (value.empty()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

LinuxDevice::LinuxDevice(const std::filesystem::path& root) {
  name_ = readAssignment(root / "etc/machine-info", "PRETTY_HOSTNAME").value_or(hostName());
  for (const auto* release : {"etc/os-release", "usr/lib/os-release"}) {
    if (auto pretty = readAssignment(root / release, "PRETTY_NAME")) {
      systemVersion_ = *pretty;
      return;
    }
    auto name = readAssignment(root / release, "NAME");
    auto version = readAssignment(root / release, "VERSION_ID");
    if (name && version) {
      systemVersion_ = *name + " " + *version;
      return;
    }
  }
  systemVersion_ = "Linux";
}

}  // namespace klaxo::platform::linux_adapter
