/*
 * Checks the order in which chooseResourcesDirectory picks its answer: a non-empty environment
 * value, then an installed directory that holds Info.plist, then the build tree's directory. The
 * cases run against two scratch directories that differ only in that one file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "env/FakeEnv.h"
#include "host/InstallLayout.h"

namespace klaxo::integration {
namespace {

namespace fs = std::filesystem;

// A null environment stands for a variable that is not set, which is a different input from an
// empty one; both must fall through to the installed directory.
struct ResourcesCase {
  const char* name;
  const char* environment;
  bool installedHasInfoPlist;
  const char* expected;  // "environment", "installed" or "build"
};

TEST(InstallLayoutTest, TheResourcesComeFromTheEnvironmentThenTheInstallThenTheBuildTree) {
  platform::fake::TemporaryDirectory scratch;
  const auto withPlist = scratch.path() / "with";
  const auto without = scratch.path() / "without";
  fs::create_directories(withPlist);
  fs::create_directories(without);
  std::ofstream(withPlist / "Info.plist") << "<plist/>";
  const std::vector<ResourcesCase> cases = {
      {"the environment wins", "/env/resources", true, "environment"},
      {"an empty environment does not count", "", true, "installed"},
      {"installed resources beside the executable", nullptr, true, "installed"},
      {"the build tree has none installed", nullptr, false, "build"},
  };
  for (const auto& resourcesCase : cases) {
    const auto installed = resourcesCase.installedHasInfoPlist ? withPlist : without;
    auto chosen = host::chooseResourcesDirectory(resourcesCase.environment, installed, "/build/resources");
    const std::string expected = resourcesCase.expected;
    // The table holds only a word because the scratch paths are not known until run time; a word
    // other than the first two means the build tree.
    const fs::path wanted = expected == "environment" ? fs::path("/env/resources")
                            : expected == "installed" ? installed
                                                      : fs::path("/build/resources");
    EXPECT_EQ(chosen, wanted) << resourcesCase.name;
  }
  // Having no installed candidate at all is a separate input from a candidate without Info.plist,
  // and ends at the build tree too.
  EXPECT_EQ(host::chooseResourcesDirectory(nullptr, std::nullopt, "/build/resources"), "/build/resources");
}

}  // namespace
}  // namespace klaxo::integration
