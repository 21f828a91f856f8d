/*
 * Carries out the launch steps that the application leaves to its host, most of them by handing
 * over to the Env or the Linux adapter. The script host takes the most work: startScriptHost()
 * finds the bundle, joins a ScriptBridge to a Node.js process and starts both. A failure there is
 * not thrown but kept in startFailure_, which runHost reads after the launch to end with an error.
 * stop() undoes the start.
 */
#include "HostShell.h"

#include "RunCommand.h"
#include "modules/CrashReportingModules.h"
#include "platform/linux/LinuxEnv.h"
#include "platform/linux/NodeScriptHost.h"
#include "platform/logging/Logging.h"
#include "platform/script/ScriptBridge.h"

namespace klaxo::host {

namespace linux_adapter = platform::linux_adapter;

HostShell::HostShell(platform::Env& env, platform::sim::SimulatedApplication& application, HostShellOptions options)
    : env_(env), application_(application), options_(std::move(options)) {}

HostShell::~HostShell() { stop(); }

void HostShell::setUpLogging(const std::filesystem::path& logDirectory, std::size_t maximumFiles) {
  linux_adapter::setUpLogging(env_, logDirectory, maximumFiles);
}

void HostShell::registerCrashReportingModules() { klaxo::registerCrashReportingModules(); }

std::shared_ptr<platform::DesktopPlugin> HostShell::loadDesktopPlugin(const std::string& bundleName,
                                                                      const std::string& principalClass) {
  return env_.bundle->loadPlugIn(env_.bundle->builtInPlugInsPath() / bundleName, principalClass);
}

void HostShell::startScriptHost(platform::ScriptHostDelegate& delegate, const std::string& rootComponent,
                                const platform::LaunchOptions& /*options*/) {
  // With an override the delegate is not asked at all.
  auto bundle = options_.bundleOverride.empty() ? delegate.sourceURLForBridge()
                                                : std::optional<std::filesystem::path>(options_.bundleOverride);
  if (!bundle) {
    startFailure_ = "the script bundle main.jsbundle is missing from the resources";
    return;
  }
  bundle_ = *bundle;
  bridge_ = std::make_shared<platform::ScriptBridge>(*env_.scheduler, *env_.userDefaults,
                                                     [this](const nlohmann::json& message) {
                                                       // The bridge is built before the script host it
                                                       // writes to, so the pointer is tested; a message
                                                       // sent in between is dropped.
                                                       if (scriptHost_) scriptHost_->write(message);
                                                     });
  linux_adapter::NodeScriptHostOptions hostOptions;
  hostOptions.hostScript = runtimeScriptPath();
  hostOptions.bundle = *bundle;
  hostOptions.node = options_.node;
  scriptHost_ = std::make_shared<linux_adapter::NodeScriptHost>(bridge_, hostOptions);
  // No text means success. The exit callback may come from any thread, which is why running_ is
  // atomic.
  startFailure_ = scriptHost_->start([this](int status) {
    running_ = false;
    if (options_.onScriptHostExit) options_.onScriptHostExit(status);
  });
  if (startFailure_) return;
  running_ = true;
  // Started last, when there is a process to receive what it sends; after a failed start it is not
  // reached.
  bridge_->start();
  Log::info("Script host started with " + bundle->string() + " (root component " + rootComponent + ").");
}

void HostShell::createWindow() {
  // The alerts of the simulated application need a key window.
  application_.setHasKeyWindow(true);
}

// Runs twice in an ordinary run, from runHost and again from the destructor, so both calls must
// bear repeating. Either pointer is null when the script host was not started.
void HostShell::stop() {
  if (bridge_) bridge_->stop();
  if (scriptHost_) scriptHost_->stop();
}

}  // namespace klaxo::host
