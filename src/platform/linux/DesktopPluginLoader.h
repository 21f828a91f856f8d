#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "base/Error.h"
#include "platform/DesktopPlugin.h"
#include "platform/DesktopPluginAbi.h"
#include "platform/linux/SharedLibrary.h"

namespace klaxo::platform::linux_adapter {

// Why a plug-in did not load: Error with this domain and one of the codes.
namespace PlugInError {
inline constexpr const char* Domain = "klaxo.plugin";
inline constexpr long long BundleMissing = 1;    // no bundle folder, or no module in it
inline constexpr long long NotLoadable = 2;      // the loader refused the module
inline constexpr long long NoEntryPoints = 3;    // the module exports no plug-in interface
inline constexpr long long AbiMismatch = 4;      // built against another interface version
inline constexpr long long UnknownClass = 5;     // the module has no class of that name
inline constexpr long long IncompleteClass = 6;  // the class lacks an operation it must have
inline constexpr long long NoInstance = 7;       // the class made no instance
}  // namespace PlugInError

// The desktop plug-in the application ships and the class it uses.
inline constexpr const char* kDesktopPluginBundle = "MacPlugin.bundle";
inline constexpr const char* kDesktopPluginClass = "MacPlugin.MacPlugin";

// One instance of a plug-in class. It keeps its module loaded while it lives
// and destroys the instance before the module can go.
// Thread safety: the calls may come from any thread; they reach the
// instance one at a time.
class LoadedDesktopPlugin : public DesktopPlugin {
 public:
  LoadedDesktopPlugin(std::shared_ptr<const SharedLibrary> library, const KlaxoPluginClass& pluginClass,
                      void* instance);
  ~LoadedDesktopPlugin() override;
  LoadedDesktopPlugin(const LoadedDesktopPlugin&) = delete;
  LoadedDesktopPlugin& operator=(const LoadedDesktopPlugin&) = delete;

  void showDockIcon() override { perform("showDockIcon"); }
  void hide() override { perform("hide"); }
  // The instance's state, cut to kMaxStateBytes; empty when it keeps none.
  std::string state() const override;
  static constexpr std::size_t kMaxStateBytes = 64;

  // Sends a message without arguments; whether the instance handled it. A
  // message it does not know changes nothing.
  bool perform(const std::string& message);

 private:
  std::shared_ptr<const SharedLibrary> library_;
  const KlaxoPluginClass& class_;
  void* instance_;
  mutable std::mutex mutex_;
};

using PlugInLoad = std::variant<std::shared_ptr<LoadedDesktopPlugin>, Error>;

// Opens the plug-in bundle (a folder NAME.bundle holding the module
// NAME.so), looks the class up and makes one instance of it. The instance
// logs through the core's log. Nothing is logged here: the caller says what
// a failure means to it.
PlugInLoad loadPlugInClass(const std::filesystem::path& bundle, const std::string& className);

// loadPlugInClass for a caller that only needs the instance: null when there
// is none to use; either outcome is logged, a failure with its reason. The
// application runs the same without one: every message is then a no-op.
std::shared_ptr<DesktopPlugin> openPlugIn(const std::filesystem::path& bundle, const std::string& className);

// The application's desktop plug-in (kDesktopPluginClass of
// kDesktopPluginBundle) from the built-in plug-ins folder, as openPlugIn.
std::shared_ptr<DesktopPlugin> loadDesktopPlugin(const std::filesystem::path& plugInsDirectory);

}  // namespace klaxo::platform::linux_adapter
