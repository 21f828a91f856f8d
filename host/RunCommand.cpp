#include "RunCommand.h"

#include <pthread.h>

#include <csignal>
#include <iostream>

#include "ControlServer.h"
#include "InstanceLock.h"
#include "pembra/LaunchSteps.h"
#include "pembra/Rest/OAuth/OAuth2Utils.h"
#include "pembra/Rest/RestClientManager.h"
#include "platform/ScriptBridge.h"
#include "platform/linux/CurlHttpClient.h"
#include "platform/linux/LinuxEnv.h"
#include "platform/linux/NodeScriptHost.h"
#include "platform/logging/Logging.h"
#include "preferences/AppPreferences.h"

namespace klaxo::host {
namespace {

namespace linux_adapter = platform::linux_adapter;

// Blocks the stop signals in every thread the run starts; one thread waits
// for them and turns them into an orderly stop on the main queue.
class SignalWatcher {
 public:
  SignalWatcher() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    sigaddset(&signals_, SIGUSR1);  // our own wake-up at the end of the run
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
  }
  ~SignalWatcher() {
    if (thread_.joinable()) {
      pthread_kill(thread_.native_handle(), SIGUSR1);
      thread_.join();
    }
  }
  void start(std::function<void(int)> onSignal) {
    thread_ = std::thread([this, onSignal = std::move(onSignal)] {
      int received = 0;
      if (sigwait(&signals_, &received) == 0 && received != SIGUSR1) onSignal(received);
    });
  }

 private:
  sigset_t signals_{};
  std::thread thread_;
};

nlohmann::json statusOf(const platform::Env& env, const Simulator& simulator, bool scriptRunning) {
  auto status = simulator.status();
  auto user = AppPreferences::userId();
  status["ok"] = true;
  status["scriptHost"] = {{"running", scriptRunning}};
  status["dataDirectory"] = env.fileSystem->dataDirectory().string();
  status["signedInUser"] = user ? nlohmann::json(*user) : nlohmann::json(nullptr);
  status["authorized"] = OAuth2Utils::isAuthorized();
  return status;
}

}  // namespace

std::filesystem::path hostScriptPath(const std::filesystem::path& resourcesDirectory) {
  auto besideResources = resourcesDirectory.parent_path() / "runtime" / "host.js";
  if (std::filesystem::exists(besideResources)) return besideResources;
  return resourcesDirectory / "runtime" / "host.js";
}

int runHost(const RunOptions& options) {
  SignalWatcher signals;
  // Before the Env reads the directory: loading the preferences cleans up
  // temporary files, which are the running host's own while it holds the lock.
  InstanceLock lock;
  if (auto problem = lock.acquire(options.dataDirectory)) {
    std::cerr << "klaxo: " << *problem << "\n";
    return 2;
  }
  linux_adapter::LinuxEnvOptions envOptions{options.dataDirectory, options.resourcesDirectory, {}};
  if (!options.apiUrlDefault.empty()) envOptions.settings.apiUrlDefaultOverride = options.apiUrlDefault;
  auto made = linux_adapter::makeLinuxEnv(envOptions);
  auto& env = *made.env;
  platform::Env::install(made.env);
  linux_adapter::setUpLogging(env);
  linux_adapter::CurlHttpClientOptions httpOptions;
  if (!options.caFile.empty()) httpOptions.caFile = options.caFile;
  env.httpClient = std::make_shared<linux_adapter::CurlHttpClient>(httpOptions);
  Simulator simulator(env);
  if (auto problem = simulator.configure(options.simulator)) {
    std::cerr << "klaxo: " << *problem << "\n";
    return 2;
  }

  LaunchSteps::restoreAuthorization(env);
  RestClientManager::setupRestClient(env);

  std::shared_ptr<linux_adapter::NodeScriptHost> scriptHost;
  auto bridge = std::make_shared<platform::ScriptBridge>(*env.scheduler, *env.userDefaults,
                                                         [&scriptHost](const nlohmann::json& message) {
                                                           if (scriptHost) scriptHost->write(message);
                                                         });
  linux_adapter::NodeScriptHostOptions hostOptions;
  hostOptions.hostScript = hostScriptPath(options.resourcesDirectory);
  hostOptions.bundle = options.bundle.empty() ? options.resourcesDirectory / "main.jsbundle" : options.bundle;
  hostOptions.node = options.node;
  scriptHost = std::make_shared<linux_adapter::NodeScriptHost>(bridge, hostOptions);

  std::atomic<int> exitStatus{0};
  std::atomic<bool> scriptRunning{false};
  auto& scheduler = *made.scheduler;
  // Commands run on the main queue, like every platform callback.
  ControlServer control(options.controlSocket.empty() ? ControlServer::defaultPath() : options.controlSocket,
                        scheduler.mainQueue(), [&](const ControlCommand& command) {
                          return command == ControlCommand{"status"} ? statusOf(env, simulator, scriptRunning)
                                                                     : simulator.handle(command);
                        });
  if (auto problem = control.start()) {
    std::cerr << "klaxo: " << *problem << "\n";
    return 2;
  }

  std::optional<std::string> startFailure;
  scheduler.mainQueue().post([&] {
    startFailure = scriptHost->start([&](int status) {
      exitStatus = status;
      scriptRunning = false;
      scheduler.mainQueue().post([&] { scheduler.stopMainLoop(); });
    });
    if (startFailure) {
      scheduler.stopMainLoop();
      return;
    }
    scriptRunning = true;
    bridge->start();
    if (auto problem = simulator.start(options.simulator)) Log::error("Simulator: " + *problem);
    Log::info("Script host started with " + hostOptions.bundle.string() + ".");
  });
  signals.start([&](int signal) {
    scheduler.mainQueue().post([&, signal] {
      Log::info("Stopping on signal " + std::to_string(signal) + ".");
      exitStatus = 128 + signal;
      scheduler.stopMainLoop();
    });
  });

  scheduler.runMainLoop();

  bridge->stop();
  scriptHost->stop();
  control.stop();
  AppPreferences::savePreferences();
  Logging::shared().flush();
  if (startFailure) {
    std::cerr << "klaxo: " << *startFailure << "\n";
    return 2;
  }
  return exitStatus;
}

}  // namespace klaxo::host
