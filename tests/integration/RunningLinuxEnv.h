#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <type_traits>

#include "base/SharedInstance.h"
#include "env/FakeEnv.h"
#include "platform/Env.h"
#include "platform/linux/CurlHttpClient.h"
#include "platform/linux/LinuxEnv.h"

namespace klaxo::integration {

// The real Linux Env (Asio queues, curl, files) in a temporary data
// directory, installed, with its main queue running on a thread of the test.
class RunningLinuxEnv {
 public:
  RunningLinuxEnv() = default;
  RunningLinuxEnv(const RunningLinuxEnv&) = delete;
  RunningLinuxEnv& operator=(const RunningLinuxEnv&) = delete;
  ~RunningLinuxEnv() { stop(); }

  // prepare: changes to the Env before it is installed and its main loop starts.
  void start(const std::function<void(platform::Env&)>& prepare = {}) {
    made_ = platform::linux_adapter::makeLinuxEnv({data_.path(), platform::fake::projectResourcesDirectory(), {}});
    made_.env->httpClient = std::make_shared<platform::linux_adapter::CurlHttpClient>();
    if (prepare) prepare(*made_.env);
    platform::Env::install(made_.env);
    mainLoop_ = std::thread([this] { made_.scheduler->runMainLoop(); });
  }

  // Stops the main loop and uninstalls the Env; nothing when it is not running.
  void stop() {
    if (!isRunning()) return;
    made_.scheduler->stopMainLoop();
    mainLoop_.join();
    // Main-queue objects die here, with no main loop running any more.
    SharedInstanceRegistry::resetAllForTests();
    platform::Env::install(nullptr);
  }

  bool isRunning() const { return mainLoop_.joinable(); }
  platform::Env& env() { return *made_.env; }

  // Runs work on the main queue and waits (bounded) for its result.
  template <typename Work>
  auto onMain(Work work) {
    using Result = decltype(work());
    auto promise = std::make_shared<std::promise<Result>>();
    made_.env->scheduler->mainQueue().post([promise, work] {
      if constexpr (std::is_void_v<Result>) {
        work();
        promise->set_value();
      } else {
        promise->set_value(work());
      }
    });
    auto future = promise->get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return future.get();
  }

 private:
  platform::fake::TemporaryDirectory data_;
  platform::linux_adapter::LinuxEnv made_;
  std::thread mainLoop_;
};

}  // namespace klaxo::integration
