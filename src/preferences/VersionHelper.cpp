/*
 * Builds the version texts from two bundle entries, the short version and the build number, and
 * still gives a text when one is missing.
 */
#include "preferences/VersionHelper.h"

#include "platform/Bundle.h"

namespace klaxo {
namespace {
// A missing entry formats as "(null)", as the platform's "%@" does with nil.
std::string orNull(const std::optional<std::string>& text) { return text ? *text : "(null)"; }
}  // namespace

std::optional<std::string> VersionHelper::appVersion(const platform::Bundle& bundle) {
  return bundle.infoString("CFBundleShortVersionString");
}

std::optional<std::string> VersionHelper::build(const platform::Bundle& bundle) {
  return bundle.infoString("CFBundleVersion");
}

std::string VersionHelper::versionBuild(const platform::Bundle& bundle) {
  auto version = appVersion(bundle);
  auto buildNumber = build(bundle);
  // Version 2.1 with build 2.1 gives "v2.1"; with build 57 it gives "v2.1(57)". Two missing
  // entries do not count as equal and give "v(null)((null))".
  if (version && buildNumber && *version == *buildNumber) return "v" + *version;
  return "v" + orNull(version) + "(" + orNull(buildNumber) + ")";
}

std::string VersionHelper::clientHeaderVersion(const platform::Bundle& bundle) {
  return "iOS/" + orNull(appVersion(bundle));
}

}  // namespace klaxo
