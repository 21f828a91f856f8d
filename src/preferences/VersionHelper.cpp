#include "preferences/VersionHelper.h"

#include "platform/Env.h"

namespace klaxo {
namespace {
// A missing entry formats as "(null)", as the platform's "%@" does with nil.
std::string orNull(const std::optional<std::string>& text) { return text ? *text : "(null)"; }
}  // namespace

std::optional<std::string> VersionHelper::appVersion() {
  return platform::Env::current().bundle->infoString("CFBundleShortVersionString");
}

std::optional<std::string> VersionHelper::build() {
  return platform::Env::current().bundle->infoString("CFBundleVersion");
}

std::string VersionHelper::versionBuild() {
  auto version = appVersion();
  auto buildNumber = build();
  if (version && buildNumber && *version == *buildNumber) return "v" + *version;
  return "v" + orNull(version) + "(" + orNull(buildNumber) + ")";
}

std::string VersionHelper::clientHeaderVersion() { return "iOS/" + orNull(appVersion()); }

}  // namespace klaxo
