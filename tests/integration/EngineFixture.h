#pragma once

#include <gtest/gtest.h>

#include <future>

#include "DevServerFixture.h"
#include "Klaxo/LocationProcessor.h"
#include "RunningLinuxEnv.h"
#include "pembra/Rest/OAuth/OAuth2Utils.h"
#include "pembra/SharedEngine.h"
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
    linuxEnv.start([&makeManager](platform::Env& env) {
      auto manager = makeManager(env);
      env.locationManagerFactory = [manager] { return manager; };
      env.application = std::make_shared<platform::BasicApplication>();
      // Before the main loop runs: the store belongs to the main queue.
      EXPECT_FALSE(env.objectStore->addSQLiteStore(env.fileSystem->documentsDirectory() / "KlaxoMobile.sqlite"));
    });
    AppPreferences::installed().setApiUrl(server.baseUrl());
    AppPreferences::installed().setUserId(std::string("user-1"));
    auto issued = server.issueTokens("user-1", 3600);
    OAuth2Utils::setAuthorization(
        OAuth2Utils::authToKeychain(issued.accessToken, issued.refreshToken, issued.expiresAt, std::nullopt));
  }

  template <typename Work>
  auto onMain(Work work) {
    return linuxEnv.onMain(std::move(work));
  }

  // Work the test keeps on the main queue is released there first.
  virtual void releaseOnMain() {}

  void TearDown() override {
    if (!linuxEnv.isRunning()) return;
    onMain([this] {
      releaseOnMain();
      SharedEngine::set(nullptr);
    });
    linuxEnv.stop();
    OAuth2Utils::resetSharedInstanceForTesting();
  }

  // The explicit refresh; the number of areas its completion received.
  std::size_t refresh() {
    auto received = std::make_shared<std::promise<std::size_t>>();
    onMain([received] {
      SharedEngine::get()->updateAOIsWithCompletionHandler(
          [received](std::vector<AOI> aois) { received->set_value(aois.size()); });
    });
    auto future = received->get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return future.get();
  }

  DevServerFixture server;
  RunningLinuxEnv linuxEnv;
};

}  // namespace klaxo::integration
