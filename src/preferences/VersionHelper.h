#pragma once

#include <optional>
#include <string>

namespace klaxo {
namespace platform {
class Bundle;
}  // namespace platform

// The application's version texts, read anew from the bundle's information
// dictionary on every call. Safe from any thread.
class VersionHelper {
 public:
  VersionHelper() = delete;
  static std::optional<std::string> appVersion(const platform::Bundle& bundle);
  static std::optional<std::string> build(const platform::Bundle& bundle);
  // "v" + short version when it equals the build number, else "v<short>(<build>)".
  static std::string versionBuild(const platform::Bundle& bundle);
  // The client-identification header value: "iOS/" + short version.
  static std::string clientHeaderVersion(const platform::Bundle& bundle);
};

}  // namespace klaxo
