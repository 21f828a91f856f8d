/*
 * The plug-ins folder is chosen, reported by the resource bundle and used to load a real plugin
 * built alongside the tests. An environment value comes first, then a folder relative to the
 * executable, then the bare relative path.
 */
#include <gtest/gtest.h>

#include "BuiltPlugins.h"
#include "env/FakeEnv.h"
#include "platform/linux/DesktopPluginLoader.h"
#include "platform/linux/PlugInsDirectory.h"
#include "platform/linux/ResourceBundle.h"

namespace klaxo::platform::linux_adapter {
namespace {

namespace fs = std::filesystem;

TEST(PlugInsDirectoryTest, TheEnvironmentWinsThenTheFolderBesideTheExecutable) {
  const fs::path relative = choosePlugInsDirectory(nullptr, std::nullopt);
  EXPECT_TRUE(relative.is_relative()) << relative;
  EXPECT_EQ(choosePlugInsDirectory("/tests/plugins", fs::path("/opt/k/bin")), "/tests/plugins");
  // An empty environment value counts as unset. The path is normalised, so any dot segments in the
  // relative part are folded away.
  EXPECT_EQ(choosePlugInsDirectory("", fs::path("/opt/k/bin")), (fs::path("/opt/k/bin") / relative).lexically_normal());
  EXPECT_EQ(choosePlugInsDirectory(nullptr, fs::path("/opt/k/bin")),
            (fs::path("/opt/k/bin") / relative).lexically_normal());
}

TEST(PlugInsDirectoryTest, TheBuildTreesKlaxoFindsThePluginBuiltWithIt) {
  const auto plugIns = choosePlugInsDirectory(nullptr, fs::path(KLAXO_HOST_DIR));
  // Both sides are resolved first, since symbolic links or dot segments may spell the same folder
  // differently.
  EXPECT_EQ(fs::weakly_canonical(plugIns / kDesktopPluginBundle), fs::weakly_canonical(kMacPluginBundle));
}

TEST(PlugInsDirectoryTest, TheBundleReportsTheFolderItWasGivenOrTheDefault) {
  fake::TemporaryDirectory resources;
  EXPECT_EQ(ResourceBundle(resources.path(), fs::path("/some/PlugIns")).builtInPlugInsPath(), "/some/PlugIns");
  EXPECT_EQ(ResourceBundle(resources.path()).builtInPlugInsPath(), defaultPlugInsDirectory());
}

// What the launch does through the platform interface alone.
std::shared_ptr<DesktopPlugin> launchStep(const Bundle& bundle) {
  return bundle.loadPlugIn(bundle.builtInPlugInsPath() / "MacPlugin.bundle", "MacPlugin.MacPlugin");
}

TEST(PlugInsDirectoryTest, TheBundleOpensThePluginInItsPlugInsFolder) {
  fake::TemporaryDirectory resources;
  // The bundle is a temporary that ends with this statement, so the plugin must stay usable
  // without it.
  auto plugin = launchStep(ResourceBundle(resources.path(), kMacPluginBundle.parent_path()));
  ASSERT_TRUE(plugin);
  plugin->hide();
  EXPECT_EQ(plugin->state(), "hidden");
  // A folder without the plugin gives a null pointer, which callers have to check.
  EXPECT_EQ(launchStep(ResourceBundle(resources.path(), resources.path())), nullptr);
}

}  // namespace
}  // namespace klaxo::platform::linux_adapter
