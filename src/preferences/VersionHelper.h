#pragma once

#include <optional>
#include <string>

namespace klaxo {

// The application's version texts, read anew from the main bundle's
// information dictionary on every call. Safe from any thread.
class VersionHelper {
 public:
  VersionHelper() = delete;
  static std::optional<std::string> appVersion();
  static std::optional<std::string> build();
  // "v" + short version when it equals the build number, else "v<short>(<build>)".
  static std::string versionBuild();
  // The client-identification header value: "iOS/" + short version.
  static std::string clientHeaderVersion();
};

}  // namespace klaxo
