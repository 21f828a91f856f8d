// The desktop plug-in loader with the real MacPlugin module and with modules
// that break the plug-in interface (tests/plugins/TestPlugins.cpp).
#include <gtest/gtest.h>

#include <fstream>

#include "BuiltPlugins.h"
#include "LogCapture.h"
#include "env/FakeEnv.h"
#include "platform/linux/DesktopPluginLoader.h"

namespace klaxo::platform::linux_adapter {
namespace {

namespace fs = std::filesystem;

// The loader returns either an Error or the plug-in. A failure is recorded here with its
// description and null is returned, because ADD_FAILURE does not stop the test; callers must
// assert the pointer before using it.
std::shared_ptr<LoadedDesktopPlugin> loadMacPlugin() {
  auto loaded = loadPlugInClass(kMacPluginBundle, kDesktopPluginClass);
  if (auto* problem = std::get_if<Error>(&loaded)) ADD_FAILURE() << problem->description;
  auto* plugin = std::get_if<std::shared_ptr<LoadedDesktopPlugin>>(&loaded);
  return plugin == nullptr ? nullptr : *plugin;
}

TEST(DesktopPluginLoaderTest, TheBuiltPluginHidesAndShowsAndLogsEachMessage) {
  testing::LogCapture log;
  auto plugin = loadMacPlugin();
  ASSERT_TRUE(plugin);
  EXPECT_EQ(plugin->state(), "shown");

  plugin->hide();
  EXPECT_EQ(plugin->state(), "hidden");
  // Hiding twice is harmless: the state stays hidden, and a single showDockIcon brings it back, so
  // hides are not counted.
  plugin->hide();
  EXPECT_EQ(plugin->state(), "hidden");
  plugin->showDockIcon();
  EXPECT_EQ(plugin->state(), "shown");

  EXPECT_TRUE(log.contains("MacPlugin: hide: the application is hidden."));
  EXPECT_TRUE(log.contains("MacPlugin: showDockIcon: the application shows its taskbar entry."));
}

// Both loads name the same bundle and class. Hiding the first must not show in the second, which
// would happen if the state lived in the module instead of the instance.
TEST(DesktopPluginLoaderTest, EachInstanceKeepsItsOwnState) {
  auto first = loadMacPlugin();
  auto second = loadMacPlugin();
  ASSERT_TRUE(first && second);
  first->hide();
  EXPECT_EQ(first->state(), "hidden");
  EXPECT_EQ(second->state(), "shown");
}

TEST(DesktopPluginLoaderTest, AMessageThePluginDoesNotKnowChangesNothing) {
  auto plugin = loadMacPlugin();
  ASSERT_TRUE(plugin);
  plugin->hide();
  // Near misses of the two known messages: a similar word, nothing, a trailing colon and another
  // case. Names are matched exactly, and perform answers false without touching the state.
  for (const auto* message : {"unhide", "", "showDockIcon:", "HIDE"}) {
    EXPECT_FALSE(plugin->perform(message)) << message;
    EXPECT_EQ(plugin->state(), "hidden") << message;
  }
  EXPECT_TRUE(plugin->perform("showDockIcon"));
  EXPECT_EQ(plugin->state(), "shown");
}

// A plug-in that keeps no state reports an empty string, and hide and showDockIcon can still be
// called on it although it handles neither.
TEST(DesktopPluginLoaderTest, APluginThatHandlesNothingAndKeepsNoStateIsStillUsable) {
  auto loaded = loadPlugInClass(kTestPlugins / "BrokenClasses.bundle", "Test.Mute");
  auto* plugin = std::get_if<std::shared_ptr<LoadedDesktopPlugin>>(&loaded);
  ASSERT_TRUE(plugin);
  (*plugin)->hide();
  (*plugin)->showDockIcon();
  EXPECT_EQ((*plugin)->state(), "");
}

TEST(DesktopPluginLoaderTest, EveryReasonForNoPluginHasItsOwnCode) {
  fake::TemporaryDirectory scratch;
  const auto empty = scratch.path() / "Empty.bundle";
  fs::create_directories(empty);
  const auto garbage = scratch.path() / "Garbage.bundle";
  fs::create_directories(garbage);
  // The stream is a temporary, so the text is written and the file closed at the end of this
  // statement, before the loader opens it.
  std::ofstream(garbage / "Garbage.so") << "not a shared object";
  // The module named after the folder, not any module inside it.
  const auto renamed = scratch.path() / "Renamed.bundle";
  fs::create_directories(renamed);
  // The module is a working one, but the loader looks for Renamed.so in Renamed.bundle, so this
  // ends in BundleMissing.
  fs::copy_file(kMacPluginBundle / "MacPlugin.so", renamed / "MacPlugin.so");

  // The rows follow the loader's steps: find the module, open it, find its exports, compare the
  // interface version, find the class, check that it is complete and make an instance. A row
  // passes the steps before its own, so its code shows where loading stopped.
  struct Case {
    const char* name;
    fs::path bundle;
    const char* className;
    long long code;
  };
  const Case cases[] = {
      {"no bundle folder", scratch.path() / "MacPlugin.bundle", kDesktopPluginClass, PlugInError::BundleMissing},
      {"a bundle without its module", empty, kDesktopPluginClass, PlugInError::BundleMissing},
      {"a module of another name", renamed, kDesktopPluginClass, PlugInError::BundleMissing},
      {"not a shared object", garbage, kDesktopPluginClass, PlugInError::NotLoadable},
      {"no plug-in exports", kTestPlugins / "NoExports.bundle", kDesktopPluginClass, PlugInError::NoEntryPoints},
      {"a newer interface", kTestPlugins / "NewerAbi.bundle", "Test.Mute", PlugInError::AbiMismatch},
      {"a class the plug-in lacks", kMacPluginBundle, "MacPlugin.Other", PlugInError::UnknownClass},
      {"the class name's case differs", kMacPluginBundle, "macplugin.macplugin", PlugInError::UnknownClass},
      {"a class answering to another name", kTestPlugins / "BrokenClasses.bundle", "Test.Misnamed",
       PlugInError::UnknownClass},
      {"a class without perform", kTestPlugins / "BrokenClasses.bundle", "Test.Incomplete",
       PlugInError::IncompleteClass},
      {"a class that makes no instance", kTestPlugins / "BrokenClasses.bundle", "Test.NoInstance",
       PlugInError::NoInstance},
  };
  for (const auto& c : cases) {
    auto loaded = loadPlugInClass(c.bundle, c.className);
    auto* problem = std::get_if<Error>(&loaded);
    // Fatal, because the lines below read through the pointer.
    ASSERT_NE(problem, nullptr) << c.name;
    EXPECT_EQ(problem->domain, PlugInError::Domain) << c.name;
    EXPECT_EQ(problem->code, c.code) << c.name << ": " << problem->description;
    EXPECT_FALSE(problem->description.empty()) << c.name;
  }
}

// Unlike loadPlugInClass, loadDesktopPlugin returns no Error: the caller gets a plug-in or null,
// and the reason appears only in the log. Each block has its own LogCapture, so a line from one
// case cannot satisfy another.
TEST(DesktopPluginLoaderTest, TheApplicationsPluginLoadsFromThePlugInsFolderOrIsNoneWithAReason) {
  {
    testing::LogCapture log;
    auto plugin = loadDesktopPlugin(kMacPluginBundle.parent_path());
    ASSERT_TRUE(plugin);
    plugin->hide();
    EXPECT_EQ(plugin->state(), "hidden");
    EXPECT_TRUE(log.contains("Loaded the desktop plug-in MacPlugin.MacPlugin from " + kMacPluginBundle.string()));
  }
  {
    fake::TemporaryDirectory nothing;
    testing::LogCapture log;
    EXPECT_EQ(loadDesktopPlugin(nothing.path()), nullptr);
    EXPECT_TRUE(log.contains("No desktop plug-in: There is no plug-in bundle " +
                             (nothing.path() / "MacPlugin.bundle").string()))
        << log.text();
  }
  {
    // The module loads but is not a plug-in: still none, and said why.
    fake::TemporaryDirectory plugIns;
    fs::create_directories(plugIns.path() / "MacPlugin.bundle");
    // Copied under the name MacPlugin.so, which the loader looks for, so the lookup succeeds and
    // the missing exports are what stops it.
    fs::copy_file(kTestPlugins / "NoExports.bundle" / "NoExports.so",
                  plugIns.path() / "MacPlugin.bundle" / "MacPlugin.so");
    testing::LogCapture log;
    EXPECT_EQ(loadDesktopPlugin(plugIns.path()), nullptr);
    EXPECT_TRUE(log.contains("does not export klaxo_plugin_abi_version and klaxo_plugin_class")) << log.text();
  }
}

}  // namespace
}  // namespace klaxo::platform::linux_adapter
