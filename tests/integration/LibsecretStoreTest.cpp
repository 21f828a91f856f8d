/*
 * Checks which state LibsecretStore answers with for an item that is present, absent or locked,
 * and for a Secret Service that is missing or silent. The fixture owns a private bus and points
 * the environment at it, so the desktop's real keyring is not touched. A test then chooses what
 * sits on that bus: a keyring, nothing, or a mock that stalls.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "PrivateSessionBus.h"
#include "env/FakeEnv.h"
#include "platform/linux/LibsecretStore.h"

namespace klaxo::integration {
namespace {

using platform::linux_adapter::LibsecretStore;
using State = platform::linux_adapter::SecretAnswer::State;

constexpr const char* kSecrets = "org.freedesktop.secrets";
constexpr const char* kLogin = PrivateSessionBus::kLoginCollection;

// libsecret reaches the Secret Service on the bus the environment names;
// each test runs in a process of its own.
class LibsecretStoreTest : public ::testing::Test {
 protected:
  // Must run before a test builds its LibsecretStore. The last argument replaces an address
  // inherited from the desktop session.
  void SetUp() override { ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1); }

  // Left to the individual tests rather than SetUp(), because two of them need a bus without a
  // keyring.
  void startKeyring() { ASSERT_TRUE(bus.startKeyring()); }

  // Declared before bus, which is built from its path and destroyed ahead of it.
  platform::fake::TemporaryDirectory directory;
  PrivateSessionBus bus{directory.path()};
};

TEST_F(LibsecretStoreTest, StoresFindsAndClearsAnItemOfAnyBytes) {
  startKeyring();
  LibsecretStore store;
  // The explicit length carries the string past its zero byte; built from the bare literal, it
  // would stop after "bplist00".
  const std::string archived("bplist00\0\x01\xff tokens", 17);
  EXPECT_EQ(store.lookup("auth").state, State::NotFound);
  EXPECT_EQ(store.store("auth", archived).state, State::Done);
  auto found = store.lookup("auth");
  EXPECT_EQ(found.state, State::Done);
  EXPECT_EQ(found.value, archived);
  EXPECT_EQ(store.store("auth", "replaced").state, State::Done);
  EXPECT_EQ(store.lookup("auth").value, "replaced") << "one item, replaced";
  EXPECT_EQ(store.clear("auth").state, State::Done);
  EXPECT_EQ(store.lookup("auth").state, State::NotFound);
  EXPECT_EQ(store.clear("auth").state, State::Done) << "nothing to remove is no error";
}

TEST_F(LibsecretStoreTest, ALockedKeyringAnswersLockedNotNotFound) {
  startKeyring();
  LibsecretStore store;
  // An item is stored before locking, so that Locked is told apart from a keyring that has nothing
  // to find.
  ASSERT_EQ(store.store("auth", "tokens").state, State::Done);
  // The signature "ao" is an array of object paths, and "1" is its element count.
  ASSERT_FALSE(bus.busctl({"call", kSecrets, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock", "ao",
                           "1", kLogin})
                   .is_null());
  EXPECT_EQ(store.lookup("auth").state, State::Locked);
  EXPECT_EQ(store.store("auth", "new").state, State::Locked);
}

TEST_F(LibsecretStoreTest, NoProviderOnTheBusIsUnavailable) {
  LibsecretStore store;
  auto answer = store.lookup("auth");
  EXPECT_EQ(answer.state, State::Unavailable);
  EXPECT_FALSE(answer.reason.empty());
}

TEST_F(LibsecretStoreTest, AProviderThatNeverAnswersCostsTheTimeout) {
  bus.start(
      {"/usr/bin/python3", "-m", "dbusmock", kSecrets, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service"},
      "silent-secrets");
  // The mock must own the name before the AddMethod calls below can reach it.
  ASSERT_TRUE(bus.waitForName(kSecrets));
  for (const char* method : {"ReadAlias", "OpenSession", "SearchItems"}) {
    // Input signatures differ by method: "sv" for OpenSession, "s" for ReadAlias and "a{ss}" for
    // SearchItems.
    const std::string in =
        std::string(method) == "OpenSession" ? "sv" : (std::string(method) == "ReadAlias" ? "s" : "a{ss}");
    // The mocked body sleeps 30 seconds before it replies, far beyond the store's timeout.
    ASSERT_FALSE(bus.busctl({"call", kSecrets, "/org/freedesktop/secrets", "org.freedesktop.DBus.Mock", "AddMethod",
                             "sssss", "org.freedesktop.Secret.Service", method, in, "o", "time.sleep(30); ret = '/'"})
                     .is_null())
        << method;
  }
  LibsecretStore store(std::chrono::milliseconds(500));
  const auto started = std::chrono::steady_clock::now();
  auto answer = store.lookup("auth");
  EXPECT_EQ(answer.state, State::Unavailable);
  EXPECT_NE(answer.reason.find("did not answer within 500 ms"), std::string::npos) << answer.reason;
  // The bound lies between the 500 ms timeout and the mock's 30 second sleep, so it holds only if
  // the store gave up by itself, with room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

}  // namespace
}  // namespace klaxo::integration
