#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/ApplicationDelegate.h"
#include "platform/DesktopPlugin.h"

namespace klaxo::platform {

// Asked by the script host where the script bundle is.
class ScriptHostDelegate {
 public:
  virtual ~ScriptHostDelegate() = default;
  // None when the bundle resource is missing (the script host reports that).
  virtual std::optional<std::filesystem::path> sourceURLForBridge() = 0;
};

// The parts of the launch that belong to the process hosting the core rather
// than to the core: the log sinks, the crash reporter's script modules, the
// desktop plug-in, the script host and the window. The Linux host provides
// them; tests record them. Main queue.
class ShellHost {
 public:
  virtual ~ShellHost() = default;
  // Adds the system log and a file log rolled by size in logDirectory,
  // keeping at most maximumFiles files and never rolling by time.
  virtual void setUpLogging(const std::filesystem::path& logDirectory, std::size_t maximumFiles) = 0;
  virtual void registerCrashReportingModules() = 0;
  // The principal object of the plug-in bundleName in the application's
  // plug-ins folder, made from principalClass; none when either is missing.
  virtual std::shared_ptr<DesktopPlugin> loadDesktopPlugin(const std::string& bundleName,
                                                           const std::string& principalClass) = 0;
  // Starts the script host, which asks delegate for the bundle and shows the
  // root component rootComponent.
  virtual void startScriptHost(ScriptHostDelegate& delegate, const std::string& rootComponent,
                               const LaunchOptions& options) = 0;
  // The application's one window, made key and visible.
  virtual void createWindow() = 0;
};

}  // namespace klaxo::platform
