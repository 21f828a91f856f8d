#pragma once

#include <filesystem>

namespace klaxo::platform::linux_adapter {

// The desktop plug-in built with the tests, and the bundles that break the
// plug-in interface in one way each (tests/plugins/TestPlugins.cpp).
inline const std::filesystem::path kMacPluginBundle = KLAXO_MAC_PLUGIN_BUNDLE;
inline const std::filesystem::path kTestPlugins = KLAXO_TEST_PLUGINS_DIR;

}  // namespace klaxo::platform::linux_adapter
