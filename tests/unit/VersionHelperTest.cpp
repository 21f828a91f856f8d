/*
 * Writes a small Info.plist into a temporary directory, opens it as a ResourceBundle and checks
 * the version texts that VersionHelper derives from it. The bundle in the fake environment is
 * replaced for each case.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "env/FakeEnv.h"
#include "platform/linux/ResourceBundle.h"
#include "preferences/VersionHelper.h"

namespace klaxo::platform::linux_adapter {
namespace {

namespace fs = std::filesystem;

void writeInfoPlist(const fs::path& directory, const std::string& shortVersion, const std::string& build) {
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before a bundle opens it.
  std::ofstream(directory / "Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      << "<key>CFBundleShortVersionString</key><string>" << shortVersion << "</string>"
      << "<key>CFBundleVersion</key><string>" << build << "</string></dict></plist>\n";
}

TEST(VersionHelperTest, VersionTextsFromTheInformationDictionary) {
  fake::FakeEnv fake;
  struct Case {
    std::string shortVersion, build, versionBuild, header;
  };
  // A build equal to the short version is left out, so "3.0" twice gives "v3.0", while build 57
  // gives "v3.0(57)". The header never carries the build in these cases.
  const Case cases[] = {
      {"3.0", "3.0", "v3.0", "iOS/3.0"},
      {"3.0", "57", "v3.0(57)", "iOS/3.0"},
      {"2.4.1", "311", "v2.4.1(311)", "iOS/2.4.1"},
  };
  for (const auto& c : cases) {
    fake::TemporaryDirectory resources;
    writeInfoPlist(resources.path(), c.shortVersion, c.build);
    fake.env().bundle = std::make_shared<ResourceBundle>(resources.path());
    EXPECT_EQ(VersionHelper::appVersion(*fake.env().bundle), c.shortVersion);
    EXPECT_EQ(VersionHelper::build(*fake.env().bundle), c.build);
    EXPECT_EQ(VersionHelper::versionBuild(*fake.env().bundle), c.versionBuild);
    EXPECT_EQ(VersionHelper::clientHeaderVersion(*fake.env().bundle), c.header);
  }
}

TEST(VersionHelperTest, MissingEntriesReadAsNone) {
  fake::FakeEnv fake;
  // With no Info.plist in the directory, both lookups must give no value rather than an empty
  // text.
  fake::TemporaryDirectory empty;
  fake.env().bundle = std::make_shared<ResourceBundle>(empty.path());
  EXPECT_FALSE(VersionHelper::appVersion(*fake.env().bundle));
  EXPECT_FALSE(VersionHelper::build(*fake.env().bundle));
}

}  // namespace
}  // namespace klaxo::platform::linux_adapter
