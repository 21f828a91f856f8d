// Plug-in modules that go wrong in the ways the loader must survive. One
// source, built three times (tests/CMakeLists.txt):
//   KLAXO_TEST_PLUGIN_KIND == 0  exports nothing of the plug-in interface;
//   KLAXO_TEST_PLUGIN_KIND == 1  exports it for a newer interface version;
//   KLAXO_TEST_PLUGIN_KIND == 2  the current version, with classes that each
//                                break one rule.
#include <cstring>
#include <initializer_list>

#include "DesktopPluginAbi.h"

#if KLAXO_TEST_PLUGIN_KIND == 0

extern "C" KLAXO_PLUGIN_EXPORT int klaxo_test_plugin_unrelated(void) { return 0; }

#else

namespace {

int instanceOfNothing = 0;

void* createNothing(const KlaxoPluginHost*) { return nullptr; }
void* createShared(const KlaxoPluginHost*) { return &instanceOfNothing; }
void destroyShared(void*) {}
int performNothing(void*, const char*) { return 0; }

// Makes no instance.
constexpr KlaxoPluginClass kNoInstance{"Test.NoInstance", createNothing, destroyShared, performNothing, nullptr};
// Cannot be sent messages.
constexpr KlaxoPluginClass kIncomplete{"Test.Incomplete", createShared, destroyShared, nullptr, nullptr};
// Handles no message and keeps no state.
constexpr KlaxoPluginClass kMute{"Test.Mute", createShared, destroyShared, performNothing, nullptr};
// Answers a lookup with a class of another name.
constexpr KlaxoPluginClass kOther{"Test.Other", createShared, destroyShared, performNothing, nullptr};

}  // namespace

extern "C" {

KLAXO_PLUGIN_EXPORT uint32_t klaxo_plugin_abi_version(void) {
  return KLAXO_TEST_PLUGIN_KIND == 1 ? KLAXO_PLUGIN_ABI_VERSION + 1 : KLAXO_PLUGIN_ABI_VERSION;
}

KLAXO_PLUGIN_EXPORT const KlaxoPluginClass* klaxo_plugin_class(const char* name) {
  for (const auto* pluginClass : {&kNoInstance, &kIncomplete, &kMute}) {
    if (std::strcmp(pluginClass->name, name) == 0) return pluginClass;
  }
  if (std::strcmp(name, "Test.Misnamed") == 0) return &kOther;
  return nullptr;
}

}  // extern "C"

#endif
