#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "PrivateSessionBus.h"
#include "env/FakeEnv.h"
#include "platform/linux/dbus/BusConnection.h"

namespace klaxo::integration {

// A bus of the test's own standing for the system bus (the services the test
// starts there with startSystemMock), and the host's connection to it on the
// test's main loop. Clients the test makes are members of the test, so they
// go before the connection.
class SystemBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    auto opened = platform::linux_adapter::dbus::BusConnection::openSystem(scheduler.mainContext(),
                                                                           scheduler.mainQueue(), "klaxo-test");
    using Connection = std::unique_ptr<platform::linux_adapter::dbus::BusConnection>;
    ASSERT_TRUE(std::holds_alternative<Connection>(opened)) << std::get<std::string>(opened);
    connection = std::move(std::get<Connection>(opened));
  }
  bool until(const std::function<bool()>& done) { return runLoopUntil(scheduler, done, std::chrono::seconds(10)); }
  // Lets whatever is on the way arrive.
  void settle() {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    runLoopUntil(scheduler, [&] { return std::chrono::steady_clock::now() > until; });
  }

  platform::fake::TemporaryDirectory directory;
  PrivateSessionBus bus{directory.path()};
  platform::linux_adapter::AsioScheduler scheduler{1};
  std::unique_ptr<platform::linux_adapter::dbus::BusConnection> connection;
};

}  // namespace klaxo::integration
