/*
 * Turns a bundle folder and a class name into a running plug-in instance. The load goes from the
 * folder to the module, its two entry points, the interface version, the class table and finally
 * the instance; the first step that fails returns an Error and later steps are not tried. A loaded
 * instance then receives its messages by name through the class table, under one mutex, and its
 * own log lines come back through the host table lent to it at creation.
 */
#include "platform/linux/DesktopPluginLoader.h"

#include <cstring>
#include <system_error>

#include "base/Log.h"

namespace klaxo::platform::linux_adapter {
namespace {

// Plug-in log lines longer than this are cut: the plug-in is not ours to trust.
constexpr std::size_t kMaxLogBytes = 1024;

// A null message is dropped. The length is bounded before copying, so at most 1024 bytes are read
// even when no terminator comes sooner. A level outside the three named ones is logged as debug.
void forwardLog(void* /*context*/, int level, const char* message) {
  if (message == nullptr) return;
  std::string text(message, strnlen(message, kMaxLogBytes));
  switch (level) {
    case KLAXO_PLUGIN_LOG_ERROR: Log::error(std::move(text)); break;
    case KLAXO_PLUGIN_LOG_WARNING: Log::warning(std::move(text)); break;
    case KLAXO_PLUGIN_LOG_INFO: Log::info(std::move(text)); break;
    default: Log::debug(std::move(text)); break;
  }
}

// Lent to every instance; static, so it outlives them all.
constexpr KlaxoPluginHost kHost{nullptr, forwardLog};

Error failure(long long code, std::string description) {
  return Error{.domain = PlugInError::Domain, .code = code, .description = std::move(description)};
}

}  // namespace

// The class table is kept by reference, not copied, so it must stay valid as long as this object
// does; holding the library serves that for a table inside the module.
LoadedDesktopPlugin::LoadedDesktopPlugin(std::shared_ptr<const SharedLibrary> library,
                                         const KlaxoPluginClass& pluginClass, void* instance)
    : library_(std::move(library)), class_(pluginClass), instance_(instance) {}

// The destructor body runs before the members are released, so library_ still holds the module
// while destroy executes. The mutex is not taken: no other call may be in progress by now.
LoadedDesktopPlugin::~LoadedDesktopPlugin() { class_.destroy(instance_); }

// state is the one operation a class may leave out, as loadPlugInClass does not demand it, so it
// is tested here while perform is called untested.
std::string LoadedDesktopPlugin::state() const {
  if (class_.state == nullptr) return {};
  // Held until the text has been copied, so that a concurrent perform cannot change it midway.
  std::lock_guard lock(mutex_);
  const char* text = class_.state(instance_);
  return text == nullptr ? std::string() : std::string(text, strnlen(text, kMaxStateBytes));
}

bool LoadedDesktopPlugin::perform(const std::string& message) {
  bool handled = false;
  {
    // Covers only the call into the instance; the log line below is written after the lock is
    // released.
    std::lock_guard lock(mutex_);
    handled = class_.perform(instance_, message.c_str()) != 0;
  }
  if (!handled) Log::debug("The desktop plug-in did not handle " + message + "; nothing happened.");
  return handled;
}

PlugInLoad loadPlugInClass(const std::filesystem::path& bundle, const std::string& className) {
  // With an error code the file checks report an unreadable path as false instead of throwing, so
  // it ends as BundleMissing too.
  std::error_code error;
  if (!std::filesystem::is_directory(bundle, error)) {
    return failure(PlugInError::BundleMissing, "There is no plug-in bundle " + bundle.string() + ".");
  }
  // The module takes the folder's name without its last extension: MacPlugin.bundle gives
  // MacPlugin.bundle/MacPlugin.so.
  const auto module = bundle / (bundle.stem().string() + ".so");
  if (!std::filesystem::is_regular_file(module, error)) {
    return failure(PlugInError::BundleMissing,
                   "The plug-in bundle " + bundle.string() + " holds no module " + module.filename().string() + ".");
  }
  auto opened = SharedLibrary::open(module);
  if (auto* problem = std::get_if<std::string>(&opened)) {
    return failure(PlugInError::NotLoadable,
                   "The plug-in module " + module.string() + " cannot be loaded: " + *problem);
  }
  auto library = std::get<std::shared_ptr<const SharedLibrary>>(std::move(opened));

  // Function pointers from dlsym: the types are the ones the header declares.
  auto* abiVersion =
      reinterpret_cast<decltype(&klaxo_plugin_abi_version)>(library->symbol(KLAXO_PLUGIN_ABI_VERSION_SYMBOL));
  auto* findClass = reinterpret_cast<decltype(&klaxo_plugin_class)>(library->symbol(KLAXO_PLUGIN_CLASS_SYMBOL));
  if (abiVersion == nullptr || findClass == nullptr) {
    return failure(PlugInError::NoEntryPoints, "The plug-in module " + module.string() + " does not export " +
                                                   KLAXO_PLUGIN_ABI_VERSION_SYMBOL + " and " +
                                                   KLAXO_PLUGIN_CLASS_SYMBOL + ".");
  }
  // The version first: the class table of another version may be laid out differently.
  if (const auto version = abiVersion(); version != KLAXO_PLUGIN_ABI_VERSION) {
    return failure(PlugInError::AbiMismatch, "The plug-in module " + module.string() +
                                                 " was built for plug-in interface version " + std::to_string(version) +
                                                 "; this application speaks version " +
                                                 std::to_string(KLAXO_PLUGIN_ABI_VERSION) + ".");
  }
  // The name in the table must match the requested one, so a module that answers every name with
  // the same class is refused.
  const KlaxoPluginClass* pluginClass = findClass(className.c_str());
  if (pluginClass == nullptr || pluginClass->name == nullptr || className != pluginClass->name) {
    return failure(PlugInError::UnknownClass,
                   "The plug-in module " + module.string() + " has no class " + className + ".");
  }
  if (pluginClass->create == nullptr || pluginClass->destroy == nullptr || pluginClass->perform == nullptr) {
    return failure(PlugInError::IncompleteClass,
                   "The plug-in class " + className + " lacks create, destroy or perform.");
  }
  // The instance may keep this pointer, because kHost has static storage.
  void* instance = pluginClass->create(&kHost);
  if (instance == nullptr) {
    return failure(PlugInError::NoInstance, "The plug-in class " + className + " made no instance.");
  }
  return std::make_shared<LoadedDesktopPlugin>(std::move(library), *pluginClass, instance);
}

// Reduces the detailed result to an instance or null, so the reason for a failure survives only in
// the log.
std::shared_ptr<DesktopPlugin> openPlugIn(const std::filesystem::path& bundle, const std::string& className) {
  auto loaded = loadPlugInClass(bundle, className);
  if (auto* problem = std::get_if<Error>(&loaded)) {
    Log::warning("No desktop plug-in: " + problem->description +
                 " Showing the taskbar entry and hiding the application do nothing.");
    return nullptr;
  }
  Log::info("Loaded the desktop plug-in " + className + " from " + bundle.string() + ".");
  return std::get<std::shared_ptr<LoadedDesktopPlugin>>(std::move(loaded));
}

std::shared_ptr<DesktopPlugin> loadDesktopPlugin(const std::filesystem::path& plugInsDirectory) {
  return openPlugIn(plugInsDirectory / kDesktopPluginBundle, kDesktopPluginClass);
}

}  // namespace klaxo::platform::linux_adapter
