/*
 * Runs one script bundle under the Node.js host and turns its end into an int for the test. The
 * bridge hands its messages to the host and the host is built on the bridge, so each refers to the
 * other. The main queue runs on a thread of its own while the calling thread blocks on futures,
 * first until the start was attempted and then until the exit or the limit.
 */
#pragma once

#include <chrono>
#include <future>
#include <thread>

#include "platform/linux/AsioScheduler.h"
#include "platform/linux/NodeScriptHost.h"
#include "platform/memory/MemoryUserDefaults.h"
#include "platform/script/ScriptBridge.h"

namespace klaxo::testing {

// Runs a scenario bundle under the real Node.js script host with real queues
// and waits (bounded) for the bundle to end.
class ScriptHostRun {
 public:
  explicit ScriptHostRun(platform::UserDefaults& defaults) : defaults_(defaults) {}

  // Returns the bundle's exit status, or -1 when it did not end in time.
  int run(const std::string& scenario, std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::promise<int> exited;
    auto exitedFuture = exited.get_future();
    // The bridge is made before the host, so the lambda looks host_ up at each write and drops the
    // message while it is still null.
    auto bridge = std::make_shared<platform::ScriptBridge>(scheduler_, defaults_, [this](const nlohmann::json& m) {
      if (host_) host_->write(m);
    });
    platform::linux_adapter::NodeScriptHostOptions options;
    options.hostScript = std::string(KLAXO_SOURCE_DIR) + "/runtime/host.js";
    options.bundle = std::string(KLAXO_SOURCE_DIR) + "/tests/scripts/" + scenario;
    host_ = std::make_unique<platform::linux_adapter::NodeScriptHost>(bridge, options);
    std::thread mainLoop([this] { scheduler_.runMainLoop(); });
    std::promise<void> started;
    scheduler_.mainQueue().post([&] {
      auto failure = host_->start([&exited](int status) { exited.set_value(status); });
      // A failed start is reported as -2 through the same promise, so the wait below ends at once
      // instead of running to the limit.
      if (failure) exited.set_value(-2);
      bridge->start();
      started.set_value();
    });
    started.get_future().wait();
    int status = exitedFuture.wait_for(limit) == std::future_status::ready ? exitedFuture.get() : -1;
    // Both stop while the main loop still runs. The join then makes sure that nothing on that
    // thread still uses the locals of this function.
    bridge->stop();
    host_->stop();
    scheduler_.stopMainLoop();
    mainLoop.join();
    return status;
  }

  platform::linux_adapter::AsioScheduler& scheduler() { return scheduler_; }

 private:
  platform::UserDefaults& defaults_;
  platform::linux_adapter::AsioScheduler scheduler_;
  std::unique_ptr<platform::linux_adapter::NodeScriptHost> host_;
};

}  // namespace klaxo::testing
