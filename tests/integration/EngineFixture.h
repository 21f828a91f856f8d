#pragma once

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "DevServerFixture.h"
#include "Klaxo/LocationProcessor.h"
#include "pembra/Rest/OAuth2Utils.h"
#include "platform/fake/FakeEnv.h"
#include "platform/linux/CurlHttpClient.h"
#include "platform/linux/LinuxEnv.h"
#include "preferences/AppPreferences.h"

namespace klaxo::integration {

// The location engine on the real Linux Env (Asio main queue on a thread of
// the test, curl, a SQLite file) against the devserver, signed in as user-1.
// A test derives from it and calls start() with the maker of its location
// manager.
class EngineFixture : public ::testing::Test {
 protected:
  using ManagerMaker = std::function<std::shared_ptr<platform::LocationManager>(platform::Env&)>;

  void start(const ManagerMaker& makeManager) {
    ASSERT_TRUE(server.isRunning());
    made = platform::linux_adapter::makeLinuxEnv({data.path(), platform::fake::projectResourcesDirectory(), {}});
    made.env->httpClient = std::make_shared<platform::linux_adapter::CurlHttpClient>();
    auto manager = makeManager(*made.env);
    made.env->locationManagerFactory = [manager] { return manager; };
    made.env->application = std::make_shared<platform::BasicApplication>();
    platform::Env::install(made.env);
    ASSERT_FALSE(
        made.env->objectStore->addSQLiteStore(made.env->fileSystem->documentsDirectory() / "KlaxoMobile.sqlite"));
    mainLoop = std::thread([this] { made.scheduler->runMainLoop(); });
    AppPreferences::setApiUrl(server.baseUrl());
    AppPreferences::setUserId(std::string("user-1"));
    auto issued = server.issueTokens("user-1", 3600);
    OAuth2Utils::setAuthorization(
        OAuth2Utils::authToKeychain(issued.accessToken, issued.refreshToken, issued.expiresAt, std::nullopt));
  }

  // Runs work on the main queue and waits (bounded) for its result.
  template <typename Work>
  auto onMain(Work work) {
    using Result = decltype(work());
    auto promise = std::make_shared<std::promise<Result>>();
    made.env->scheduler->mainQueue().post([promise, work] {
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

  // Work the test keeps on the main queue is released there first.
  virtual void releaseOnMain() {}

  void TearDown() override {
    if (!mainLoop.joinable()) return;
    onMain([this] {
      releaseOnMain();
      LocationProcessor::resetSharedInstanceForTesting();
    });
    made.scheduler->stopMainLoop();
    mainLoop.join();
    OAuth2Utils::resetSharedInstanceForTesting();
    platform::Env::install(nullptr);
  }

  // The explicit refresh; the number of areas its completion received.
  std::size_t refresh() {
    auto received = std::make_shared<std::promise<std::size_t>>();
    onMain([received] {
      LocationProcessor::sharedInstance()->updateAOIsWithCompletionHandler(
          [received](std::vector<AOI> aois) { received->set_value(aois.size()); });
    });
    auto future = received->get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return future.get();
  }

  DevServerFixture server;
  platform::fake::TemporaryDirectory data;
  platform::linux_adapter::LinuxEnv made;
  std::thread mainLoop;
};

}  // namespace klaxo::integration
