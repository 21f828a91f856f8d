#include "RunCommand.h"

#include <pthread.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "AppGraph.h"
#include "ControlServer.h"
#include "DefaultApiUrl.h"
#include "DesktopLifecycle.h"
#include "DesktopSession.h"
#include "FixSources.h"
#include "HostShell.h"
#include "InstanceLock.h"
#include "Klaxo/LocationProcessor.h"
#include "modules/PushNotificationModule.h"
#include "pembra/AppDelegate.h"
#include "pembra/Rest/OAuth/OAuth2Utils.h"
#include "platform/linux/CurlHttpClient.h"
#include "platform/linux/LibsecretStore.h"
#include "platform/linux/LinuxDevice.h"
#include "platform/linux/LinuxEnv.h"
#include "platform/linux/MemoryPressure.h"
#include "platform/linux/SecretServiceKeychain.h"
#include "platform/linux/SystemdNotifier.h"
#include "platform/logging/Logging.h"
#include "preferences/AppPreferences.h"
#include "support/LogSubmitter.h"

namespace klaxo::host {
namespace {

namespace linux_adapter = platform::linux_adapter;

// Blocks the stop signals in every thread the run starts, from the first
// moment; one thread of its own waits for them. The first SIGINT or SIGTERM
// asks for an orderly stop whatever the main queue is doing; when that has
// not finished kStopDeadline later (the main queue is stuck in a long task),
// the process ends anyway. A second one ends the process at once.
class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    sigaddset(&signals_, SIGUSR1);  // our own wake-up at the end of the run
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    thread_ = std::thread([this] { watch(); });
  }
  ~StopSignals() {
    finished_ = true;
    pthread_kill(thread_.native_handle(), SIGUSR1);
    thread_.join();
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The first stop signal received, or 0.
  int received() const { return received_; }

  // What stops the run; called once, on the signal thread, at the first stop
  // signal (at once when that came before). Cleared with nullptr before what
  // it uses goes away.
  void onStop(std::function<void()> stop) {
    std::unique_lock lock(mutex_);
    stop_ = std::move(stop);
    if (received_ == 0 || !stop_) return;
    auto now = stop_;
    lock.unlock();
    now();
  }

 private:
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;

  // The next signal; 0 when the deadline passed first, -1 when interrupted.
  int nextSignal(const Deadline& deadline) {
    int signal = 0;
    if (!deadline) return sigwait(&signals_, &signal) == 0 ? signal : -1;
    auto left = *deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    timespec wait{static_cast<time_t>(seconds.count()),
                  static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
    signal = sigtimedwait(&signals_, nullptr, &wait);
    if (signal < 0) return errno == EAGAIN ? 0 : -1;
    return signal;
  }

  [[noreturn]] static void endNow(const char* why, int signal) {
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, why, std::strlen(why));
    ::_exit(128 + signal);
  }

  // The orderly stop did not finish in time: say so in the log, which is
  // flushed when the error call returns, and end with the signal's status.
  // The preferences reach the disk by themselves within half a second.
  [[noreturn]] void giveUp() {
    const int signal = received_;
    constexpr char kLate[] = "klaxo: the orderly stop did not finish in time; stopping now\n";
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, kLate, sizeof kLate - 1);
    Log::error("The orderly stop did not finish within " + std::to_string(kStopDeadline.count()) + " s of signal " +
               std::to_string(signal) + " (the main queue is busy); stopping now.");
    ::_exit(128 + signal);
  }
  void watch() {
    Deadline deadline;
    for (;;) {
      const int signal = nextSignal(deadline);
      if (signal < 0) continue;
      if (signal == 0) {
        if (finished_) return;  // the orderly stop finished just now
        giveUp();
      }
      if (signal == SIGUSR1) {
        if (finished_) return;
        continue;
      }
      int first = 0;
      if (!received_.compare_exchange_strong(first, signal)) endNow("klaxo: stopping at once\n", signal);
      deadline = std::chrono::steady_clock::now() + kStopDeadline;
      Log::info("Stopping on signal " + std::to_string(signal) + ".");
      std::unique_lock lock(mutex_);
      auto stop = stop_;
      lock.unlock();
      if (stop) stop();
    }
  }

  sigset_t signals_{};
  std::atomic<int> received_{0};
  std::atomic<bool> finished_{false};
  std::mutex mutex_;
  std::function<void()> stop_;
  std::thread thread_;
};

// A command for the tests of the stop, run only with KLAXO_TEST_HOOKS=1 in
// the environment: holds the main queue for the given seconds (1 to 600), the
// way a long task would.
std::optional<nlohmann::json> testHook(const ControlCommand& command) {
  static const bool enabled = [] {
    const char* hooks = std::getenv("KLAXO_TEST_HOOKS");
    return hooks != nullptr && std::string_view(hooks) == "1";
  }();
  if (!enabled || command.size() != 2 || command[0] != "test-hold-main-queue") return std::nullopt;
  int seconds = 0;
  auto [end, error] = std::from_chars(command[1].data(), command[1].data() + command[1].size(), seconds);
  if (error != std::errc() || end != command[1].data() + command[1].size() || seconds < 1 || seconds > 600) {
    return nlohmann::json{{"ok", false}, {"error", "test-hold-main-queue takes 1 to 600 seconds"}};
  }
  std::cerr << "klaxo: test hook: holding the main queue for " << seconds << " s" << std::endl;
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  return nlohmann::json{{"ok", true}};
}

nlohmann::json statusOf(const AppGraph& graph, const Simulator& simulator, const HostShell& shell,
                        const DesktopSession& desktop, const FixSource* fixSource) {
  auto& env = graph.env();
  auto status = simulator.status();
  auto user = AppPreferences(env).userId();
  status["ok"] = true;
  status["scriptHost"] = {{"running", shell.scriptHostRunning()}};
  auto delegate = AppDelegate::of(env);
  auto plugin = delegate ? delegate->macPlugin() : nullptr;
  status["desktopPlugin"] = plugin ? nlohmann::json{{"loaded", true}, {"state", plugin->state()}}
                                   : nlohmann::json{{"loaded", false}, {"state", nullptr}};
  status["launchArguments"] = delegate ? delegate->launchArguments() : std::vector<std::string>{};
  status["dataDirectory"] = env.fileSystem->dataDirectory().string();
  status["signedInUser"] = user ? nlohmann::json(*user) : nlohmann::json(nullptr);
  status["authorized"] = OAuth2Utils::isAuthorized();
  status["presenceSummary"] = graph.engine()->buildDeveloperPresenceSummary();
  status["desktop"] = desktop.status();
  status["locationSource"] = fixSource != nullptr ? fixSource->status() : nlohmann::json{{"name", "sim"}};
  auto keychain = std::dynamic_pointer_cast<platform::linux_adapter::SecretServiceKeychain>(env.keychain);
  status["desktop"]["keychain"] = keychain ? nlohmann::json(keychain->backend()) : nlohmann::json(nullptr);
  return status;
}

}  // namespace

std::string supportStorageUrl(const std::string& option, const char* environment,
                              const std::optional<std::string>& infoEntry, const std::string& buildSetting) {
  if (!option.empty()) return option;
  if (environment != nullptr && *environment != '\0') return environment;
  if (infoEntry && !infoEntry->empty()) return *infoEntry;
  return buildSetting;
}

std::string supportStorageSettingName(const std::string& option, const char* environment,
                                      const std::optional<std::string>& infoEntry) {
  if (!option.empty()) return "--support-storage-url";
  if (environment != nullptr && *environment != '\0') return "KLAXO_SUPPORT_STORAGE_URL";
  if (infoEntry && !infoEntry->empty()) return "KLXSupportStorageURL of Info.plist";
  return "the build setting KLAXO_SUPPORT_STORAGE_URL";
}

std::filesystem::path runtimeScriptPath() {
  std::error_code error;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::filesystem::path(KLAXO_RUNTIME_FROM_EXECUTABLE) / "host.js";
  return (executable.parent_path() / KLAXO_RUNTIME_FROM_EXECUTABLE / "host.js").lexically_normal();
}

int runHost(const RunOptions& options) {
  StopSignals signals;
  // Before the Env reads the directory: loading the preferences cleans up
  // temporary files, which are the running host's own while it holds the lock.
  InstanceLock lock;
  if (auto problem = lock.acquire(options.dataDirectory)) {
    std::cerr << "klaxo: " << *problem << "\n";
    return 2;
  }
  linux_adapter::LinuxEnvOptions envOptions{options.dataDirectory, options.resourcesDirectory, {}};
  if (!options.apiUrlDefault.empty()) envOptions.settings.apiUrlDefaultOverride = options.apiUrlDefault;
  if (!options.apiHostDefault.empty()) envOptions.settings.defaultApiHost = options.apiHostDefault;
  auto made = linux_adapter::makeLinuxEnv(envOptions);
  auto& env = *made.env;
  // The keychain in the desktop's Secret Service; the file where there is none.
  env.keychain = std::make_shared<linux_adapter::SecretServiceKeychain>(
      std::make_shared<linux_adapter::LibsecretStore>(), env.keychain,
      made.scheduler->backgroundQueue(platform::QueuePriority::Default));
  adoptDefaultApiUrl(*env.userDefaults, defaultApiUrlNote(options.dataDirectory), env.settings.defaultApiUrl());
  env.settings.supportStorageUrl =
      supportStorageUrl(options.supportStorageUrl, std::getenv("KLAXO_SUPPORT_STORAGE_URL"),
                        env.bundle->infoString("KLXSupportStorageURL"), env.settings.supportStorageUrl);
  // Not a reason to leave the user without a client: only the support bundle
  // needs the URL, and it refuses with the reason (logged once below).
  std::optional<std::string> supportStorageProblem;
  if (!isAcceptableSupportStorageUrl(env.settings.supportStorageUrl)) {
    supportStorageProblem =
        "Support log bundles cannot be uploaded: the support storage URL from " +
        supportStorageSettingName(options.supportStorageUrl, std::getenv("KLAXO_SUPPORT_STORAGE_URL"),
                                  env.bundle->infoString("KLXSupportStorageURL")) +
        " must be HTTPS, or HTTP to a loopback address: " + env.settings.supportStorageUrl;
  }
  platform::Env::install(made.env);
  linux_adapter::CurlHttpClientOptions httpOptions;
  if (!options.caFile.empty()) httpOptions.caFile = options.caFile;
  env.httpClient = std::make_shared<linux_adapter::CurlHttpClient>(httpOptions);
  auto& scheduler = *made.scheduler;
  linux_adapter::SystemdNotifier systemd(scheduler.mainQueue());
  // One host per desktop session, as one per data directory.
  DesktopSession desktop(scheduler);
  if (auto problem = desktop.connect()) {
    std::cerr << "klaxo: " << *problem << "\n";
    return 2;
  }
  // The system's device, before the simulator wraps it.
  auto systemDevice = std::dynamic_pointer_cast<linux_adapter::LinuxDevice>(env.device);
  Simulator simulator(env, desktop.notifications());
  desktop.setActionHandler(
      [&simulator](const std::string& key, const std::string& action) { simulator.desktopAction(key, action); });
  std::unique_ptr<FixSource> fixSource;
  if (options.locationSource == "gpsd") {
    auto endpoint = gpsdEndpoint(options.gpsdEndpoint);
    if (!endpoint) {
      std::cerr << "klaxo: --gpsd takes ADDRESS:PORT with a numeric address, like 127.0.0.1:2947\n";
      return 2;
    }
    fixSource = makeGpsdSource(scheduler, simulator.locationManager(), *endpoint);
  } else if (options.locationSource == "geoclue") {
    auto* systemBus = desktop.systemBus("GeoClue2 cannot be reached");
    if (systemBus == nullptr) {
      std::cerr << "klaxo: --location-source geoclue needs the system bus, and there is none\n";
      return 2;
    }
    fixSource = makeGeoClueSource(*systemBus, scheduler, simulator.locationManager());
  }
  if (fixSource) simulator.setFixSource(options.locationSource);
  if (auto problem = simulator.configure(options.simulator)) {
    std::cerr << "klaxo: " << *problem << "\n";
    return 2;
  }
  // Low memory reaches the application as the platform's memory warning.
  linux_adapter::MemoryPressureMonitor memoryPressure(scheduler.mainContext(), scheduler.mainQueue(),
                                                      [&simulator] { simulator.application().deliverMemoryWarning(); });
  // The object graph, once, after the simulator has put its application and
  // location manager into the Env.
  AppGraph graph(env);
  // The screen lock and the machine's sleep reach the application as its lifecycle.
  DesktopLifecycle lifecycle(simulator.application(), [&graph] { graph.engine()->requestStateForMonitoredRegions(); });
  desktop.followLogin(platform::linux_adapter::dbus::LoginSessionEvents{
      .lockChanged = [&lifecycle](bool locked) { lifecycle.setLocked(locked); },
      .sleepChanged = [&lifecycle](bool sleeping) { lifecycle.setSleeping(sleeping); }});
  if (systemDevice) desktop.followBattery(*systemDevice);

  std::atomic<int> exitStatus{0};
  HostShell shell(
      env, simulator.application(),
      HostShellOptions{.bundleOverride = options.bundle, .node = options.node, .onScriptHostExit = [&](int status) {
                         exitStatus = status;
                         scheduler.mainQueue().post([&] { scheduler.stopMainLoop(); });
                       }});
  // Commands run on the main queue, like every platform callback.
  ControlServer control(options.controlSocket.empty() ? ControlServer::defaultPath() : options.controlSocket,
                        scheduler.mainQueue(), [&](const ControlCommand& command) {
                          if (auto hooked = testHook(command)) return *hooked;
                          return command == ControlCommand{"status"}
                                     ? statusOf(graph, simulator, shell, desktop, fixSource.get())
                                     : simulator.handle(command);
                        });
  if (auto problem = control.start()) {
    std::cerr << "klaxo: " << *problem << "\n";
    return 2;
  }

  // Posted as well as called: a stop that comes before the loop runs still ends it.
  signals.onStop([&scheduler, &systemd] {
    systemd.stopping();
    scheduler.mainQueue().post([&scheduler] { scheduler.stopMainLoop(); });
    scheduler.stopMainLoop();
  });
  if (signals.received() == 0) {
    scheduler.mainQueue().post([&] {
      auto& application = simulator.application();
      auto delegate = std::make_shared<AppDelegate>(env, shell, *graph.notifications());
      application.setDelegate(delegate);
      delegate->willFinishLaunchingWithOptions(application, platform::LaunchOptions{options.launchArguments});
      if (shell.startFailure()) {
        scheduler.stopMainLoop();
        return;
      }
      if (supportStorageProblem) Log::error(*supportStorageProblem);
      if (auto problem = simulator.start(options.simulator)) Log::error("Simulator: " + *problem);
      if (fixSource) fixSource->start();
      // The platform tells an application that launches in front that it became active.
      if (application.state() == platform::ApplicationState::Active) delegate->applicationDidBecomeActive(application);
      systemd.ready(desktop.notifications() != nullptr ? "Running" : "Running without a desktop session");
      systemd.startWatchdog();
    });
  }
  scheduler.runMainLoop();
  signals.onStop(nullptr);

  shell.stop();
  control.stop();
  AppPreferences(env).savePreferences();
  Logging::shared().flush();
  if (auto failure = shell.startFailure()) {
    std::cerr << "klaxo: " << *failure << "\n";
    return 2;
  }
  // A stop signal decides the status, not the way the child ended because of it.
  if (int signal = signals.received()) return 128 + signal;
  return exitStatus;
}

}  // namespace klaxo::host
