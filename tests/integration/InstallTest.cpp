// `cmake --install` of the build tree, staged with DESTDIR under a prefix:
// the installed klaxo finds its runtime, resources and desktop plug-in
// relative to itself, from any working directory, and the start-at-login
// entries name it.
#include <gtest/gtest.h>

#include <algorithm>

#include "ProgramRun.h"
#include "host/InstallLayout.h"
#include "platform/fake/FakeEnv.h"
#include "platform/linux/DesktopPluginLoader.h"
#include "platform/linux/PlugInsDirectory.h"

namespace klaxo::integration {
namespace {

namespace fs = std::filesystem;

const std::string kPrefix = "/opt/klaxo-install-test";

void replaceIn(const fs::path& file, const std::string& from, const std::string& to) {
  auto text = ProgramRun::readFile(file);
  auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << file;
  text.replace(at, from.size(), to);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(KLAXO_CMAKE_COMMAND)) GTEST_SKIP() << "no cmake to install with";
    ProgramRun install;
    install.addedVariables = {"DESTDIR=" + (scratch.path() / "stage").string()};
    install.limit = std::chrono::seconds(120);
    auto result = install.run({KLAXO_CMAKE_COMMAND, "--install", KLAXO_BINARY_DIR, "--prefix", kPrefix}, scratch.path(),
                              "install");
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    fs::create_directories(elsewhere());
  }

  fs::path installed(const std::string& relative) const {
    return scratch.path() / "stage" / kPrefix.substr(1) / relative;
  }
  fs::path elsewhere() const { return scratch.path() / "elsewhere"; }

  // The installed klaxo started in another directory, with nothing in the
  // environment pointing at the build tree's resources.
  ProgramRun::Result installedKlaxo(std::vector<std::string> arguments, const std::string& name) {
    arguments.insert(arguments.begin(), installed("bin/klaxo").string());
    ProgramRun program;
    program.workingDirectory = elsewhere();
    program.unsetVariables = {"KLAXO_RESOURCES_DIR"};
    return program.run(arguments, scratch.path(), name);
  }

  platform::fake::TemporaryDirectory scratch;
};

TEST_F(InstallTest, TheInstalledKlaxoFindsItsOwnResourcesAndRuntimeFromAnotherDirectory) {
  // A build number only the installed resources have.
  replaceIn(installed("share/klaxo/resources/Info.plist"), "<string>300</string>", "<string>977</string>");
  auto version = installedKlaxo({"version"}, "version");
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_NE(version.out.find("(977)"), std::string::npos) << version.out;

  fs::copy_file(fs::path(KLAXO_SOURCE_DIR) / "tests/scripts/no-native-call.js", elsewhere() / "tiny.js");
  auto run = installedKlaxo({"--data-dir", (scratch.path() / "data").string(), "run", "--bundle", "tiny.js",
                             "--control-socket", (scratch.path() / "control.sock").string(), "LaunchAgent"},
                            "run");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("nothing native was needed"), std::string::npos) << run.out << run.err;
}

TEST_F(InstallTest, TheStartAtLoginEntriesRunTheInstalledKlaxoAsALaunchAgent) {
  const std::string command = kPrefix + "/bin/klaxo run LaunchAgent";
  EXPECT_NE(ProgramRun::readFile(installed("lib/systemd/user/klaxo.service")).find("\nExecStart=" + command + "\n"),
            std::string::npos);
  EXPECT_NE(ProgramRun::readFile(installed("etc/xdg/autostart/klaxo.desktop")).find("\nExec=" + command + "\n"),
            std::string::npos);
  // The handler of the application's URL scheme, for the sign-in redirect.
  const auto handler = ProgramRun::readFile(installed("share/applications/klaxo-open-url.desktop"));
  EXPECT_NE(handler.find("\nExec=" + kPrefix + "/bin/klaxo open-url %u\n"), std::string::npos) << handler;
  EXPECT_NE(handler.find("\nMimeType=x-scheme-handler/com.tarvel.pembra;\n"), std::string::npos) << handler;
  for (const auto* tool : {"bin/klaxo-devserver", "bin/klaxo-support", "share/klaxo/runtime/host.js",
                           "share/klaxo/resources/en.lproj/Localizable.strings"}) {
    EXPECT_TRUE(fs::exists(installed(tool))) << tool;
  }
  EXPECT_FALSE(fs::exists(installed("share/klaxo/resources/demo")));
}

TEST_F(InstallTest, TheDesktopPluginIsInstalledWhereTheInstalledKlaxoLooksForIt) {
  // The folder the loader takes for an executable in the installed bin/.
  const auto plugIns = platform::linux_adapter::choosePlugInsDirectory(nullptr, installed("bin"));
  EXPECT_TRUE(fs::is_regular_file(plugIns / "MacPlugin.bundle" / "MacPlugin.so")) << plugIns;
  auto plugin = platform::linux_adapter::loadDesktopPlugin(plugIns);
  ASSERT_TRUE(plugin) << plugIns;
  plugin->hide();
  EXPECT_EQ(plugin->state(), "hidden");
}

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
    const fs::path wanted = expected == "environment" ? fs::path("/env/resources")
                            : expected == "installed" ? installed
                                                      : fs::path("/build/resources");
    EXPECT_EQ(chosen, wanted) << resourcesCase.name;
  }
  EXPECT_EQ(host::chooseResourcesDirectory(nullptr, std::nullopt, "/build/resources"), "/build/resources");
}

}  // namespace
}  // namespace klaxo::integration
