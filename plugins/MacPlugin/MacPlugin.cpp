// The desktop plug-in "MacPlugin.MacPlugin": showing the application's
// taskbar (dock) entry and hiding the application. On Linux no desktop shell
// is hooked in yet, so the plug-in keeps the state it was last told and logs
// each message; docs/desktop-plugin.md says where a shell would attach.
//
// Nothing may escape the C boundary: every entry point catches what the
// standard library can throw.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "DesktopPluginAbi.h"

namespace {

constexpr std::string_view kClassName = "MacPlugin.MacPlugin";

class MacPlugin {
 public:
  explicit MacPlugin(const KlaxoPluginHost* host) : host_(host == nullptr ? KlaxoPluginHost{} : *host) {}

  bool perform(std::string_view message) {
    if (message == "showDockIcon") {
      state_ = "shown";
      log(KLAXO_PLUGIN_LOG_INFO, "showDockIcon: the application shows its taskbar entry.");
      return true;
    }
    if (message == "hide") {
      state_ = "hidden";
      log(KLAXO_PLUGIN_LOG_INFO, "hide: the application is hidden.");
      return true;
    }
    log(KLAXO_PLUGIN_LOG_DEBUG, "ignored the message " + std::string(message) + ".");
    return false;
  }

  const char* state() const { return state_; }

 private:
  void log(int level, const std::string& text) const {
    const std::string line = "MacPlugin: " + text;
    if (host_.log != nullptr) {
      host_.log(host_.context, level, line.c_str());
    } else {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
  }

  KlaxoPluginHost host_;
  // The application is on screen when it starts.
  const char* state_ = "shown";
};

void* create(const KlaxoPluginHost* host) {
  try {
    // The application owns the instance from here and hands it back to destroy.
    return std::make_unique<MacPlugin>(host).release();
  } catch (...) {
    return nullptr;
  }
}

void destroy(void* instance) { std::unique_ptr<MacPlugin>(static_cast<MacPlugin*>(instance)).reset(); }

int perform(void* instance, const char* message) {
  if (instance == nullptr || message == nullptr) return 0;
  try {
    return static_cast<MacPlugin*>(instance)->perform(message) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

const char* state(void* instance) { return instance == nullptr ? nullptr : static_cast<MacPlugin*>(instance)->state(); }

constexpr KlaxoPluginClass kMacPluginClass{kClassName.data(), create, destroy, perform, state};

}  // namespace

extern "C" {

KLAXO_PLUGIN_EXPORT uint32_t klaxo_plugin_abi_version(void) { return KLAXO_PLUGIN_ABI_VERSION; }

KLAXO_PLUGIN_EXPORT const KlaxoPluginClass* klaxo_plugin_class(const char* name) {
  if (name == nullptr || kClassName != name) return nullptr;
  return &kMacPluginClass;
}

}  // extern "C"
