#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Env.h"
#include "platform/ShellHost.h"
#include "platform/sim/SimulatedApplication.h"

namespace klaxo::platform {
class ScriptBridge;
namespace linux_adapter {
class NodeScriptHost;
}
}  // namespace klaxo::platform

namespace klaxo::host {

struct HostShellOptions {
  std::filesystem::path bundleOverride;  // empty: ask the delegate
  std::string node = "node";
  // Called (from any thread) with the exit status when the script host ends.
  std::function<void(int status)> onScriptHostExit;
};

// The Linux host's part of the launch: journald/stderr and log files, the
// crash reporter's modules, the desktop plug-in, Node.js as the script host
// and the simulated application's window.
class HostShell : public platform::ShellHost {
 public:
  HostShell(platform::Env& env, platform::sim::SimulatedApplication& application, HostShellOptions options);
  ~HostShell() override;

  void setUpLogging(const std::filesystem::path& logDirectory, std::size_t maximumFiles) override;
  void registerCrashReportingModules() override;
  std::shared_ptr<platform::DesktopPlugin> loadDesktopPlugin(const std::string& bundleName,
                                                             const std::string& principalClass) override;
  void startScriptHost(platform::ScriptHostDelegate& delegate, const std::string& rootComponent,
                       const platform::LaunchOptions& options) override;
  void createWindow() override;

  // Why the script host could not start, if it did not.
  std::optional<std::string> startFailure() const { return startFailure_; }
  bool scriptHostRunning() const { return running_.load(); }
  std::filesystem::path bundle() const { return bundle_; }
  // Detaches the modules and ends the script host process.
  void stop();

 private:
  platform::Env& env_;
  platform::sim::SimulatedApplication& application_;
  HostShellOptions options_;
  std::shared_ptr<platform::ScriptBridge> bridge_;
  std::shared_ptr<platform::linux_adapter::NodeScriptHost> scriptHost_;
  std::optional<std::string> startFailure_;
  std::atomic<bool> running_{false};
  std::filesystem::path bundle_;
};

}  // namespace klaxo::host
