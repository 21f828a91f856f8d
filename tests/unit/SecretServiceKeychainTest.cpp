/*
 * Exercises a keychain that prefers a secret store and has a file keychain beside it, here
 * replaced by an in-memory one. The fake store's state decides the path: unavailable sends
 * everything to the file, open moves file items into the store, and locked keeps new writes in
 * memory until a retry on the main queue succeeds. Tests look into the store and the file directly
 * to see where a value really lies.
 */
#include <gtest/gtest.h>

#include <map>

#include "env/FakeEnv.h"
#include "platform/linux/SecretServiceKeychain.h"
#include "platform/memory/MemoryKeychain.h"

namespace klaxo {
namespace {

using platform::linux_adapter::SecretAnswer;
using platform::linux_adapter::SecretServiceKeychain;
using State = SecretAnswer::State;

// A secret store whose state the test sets: open, locked or unavailable.
class FakeSecretStore : public platform::linux_adapter::SecretStore {
 public:
  State state = State::Done;
  std::map<std::string, std::string> items;
  bool garbleLookups = false;  // answers a different value than was stored

  SecretAnswer lookup(const std::string& item) override {
    if (state != State::Done) return {state, std::nullopt, "fake"};
    auto found = items.find(item);
    // Absence has its own state, so the keychain can tell an item that does not exist from one it
    // cannot reach.
    if (found == items.end()) return {State::NotFound, std::nullopt, {}};
    // The added "?" makes the value read back differ from the stored one, which is what a failed
    // confirmation looks like.
    return {State::Done, garbleLookups ? found->second + "?" : found->second, {}};
  }
  SecretAnswer store(const std::string& item, const std::string& data) override {
    if (state != State::Done) return {state, std::nullopt, "fake"};
    items[item] = data;
    return {State::Done, std::nullopt, {}};
  }
  SecretAnswer clear(const std::string& item) override {
    if (state != State::Done) return {state, std::nullopt, "fake"};
    // Erasing an item that is not there still answers Done.
    items.erase(item);
    return {State::Done, std::nullopt, {}};
  }
};

class SecretServiceKeychainTest : public ::testing::Test {
 protected:
  platform::fake::FakeEnv fake;
  std::shared_ptr<FakeSecretStore> store = std::make_shared<FakeSecretStore>();
  std::shared_ptr<platform::MemoryKeychain> file = std::make_shared<platform::MemoryKeychain>();
  // Declared last because its initializer uses the store, the file and the scheduler, and members
  // are initialized in declaration order.
  std::shared_ptr<SecretServiceKeychain> keychain =
      std::make_shared<SecretServiceKeychain>(store, file, fake.scheduler().mainQueue());
};

TEST_F(SecretServiceKeychainTest, WithoutAStoreTheFileIsTheKeychain) {
  store->state = State::Unavailable;
  EXPECT_TRUE(keychain->write("auth", "tokens"));
  EXPECT_EQ(file->read("auth"), "tokens");
  EXPECT_EQ(keychain->read("auth"), "tokens");
  EXPECT_EQ(keychain->backend(), "file");
  EXPECT_TRUE(keychain->remove("auth"));
  EXPECT_EQ(file->read("auth"), std::nullopt);
}

TEST_F(SecretServiceKeychainTest, ItemsInTheFileMoveIntoTheStoreOnlyOnceItGivesThemBack) {
  ASSERT_TRUE(file->write("auth", "from-the-file"));
  // Both places hold the item with different values, so the reads below also show which copy wins.
  store->items["auth"] = "older";
  store->garbleLookups = true;
  EXPECT_EQ(keychain->read("auth"), "from-the-file");
  // The store answers with a trailing "?", which does not match, so removing the file's copy now
  // could lose the only good value.
  EXPECT_EQ(file->read("auth"), "from-the-file") << "not confirmed: the file keeps it";

  store->garbleLookups = false;
  EXPECT_EQ(keychain->read("auth"), "from-the-file") << "the file's copy is the newer one";
  EXPECT_EQ(store->items["auth"], "from-the-file");
  // Once the store gives back the same value the file's copy goes, and the next read has to come
  // from the store.
  EXPECT_EQ(file->read("auth"), std::nullopt);
  EXPECT_EQ(keychain->read("auth"), "from-the-file");
  EXPECT_EQ(keychain->backend(), "secret-service");
}

TEST_F(SecretServiceKeychainTest, ALockedStoreIsNotNoItemAndWhatIsWrittenWaitsInMemoryUntilItOpens) {
  store->items["auth"] = "stored-before";
  store->state = State::Locked;
  EXPECT_EQ(keychain->read("auth"), std::nullopt);
  EXPECT_EQ(store->items["auth"], "stored-before") << "nothing is removed because it could not be read";
  // Reporting success would let the caller believe the item is gone while "stored-before" is still
  // in the store.
  EXPECT_FALSE(keychain->remove("auth")) << "a locked store may still hold it";

  EXPECT_TRUE(keychain->write("auth", "refreshed"));
  EXPECT_EQ(file->read("auth"), std::nullopt) << "never in the clear because the keyring is locked";
  // The pending value is served from memory, ahead of the one the locked store still holds.
  EXPECT_EQ(keychain->read("auth"), "refreshed");
  EXPECT_EQ(keychain->backend(), "locked");

  fake.advance(30);  // still locked: it keeps waiting
  EXPECT_EQ(store->items["auth"], "stored-before");
  store->state = State::Done;
  // Opening the store does not deliver the value by itself; the retry that comes due within these
  // 30 seconds does.
  fake.advance(30);
  EXPECT_EQ(store->items["auth"], "refreshed");
  EXPECT_EQ(keychain->read("auth"), "refreshed");
  EXPECT_EQ(fake.scheduler().pendingCount(), 0U) << "no more retries once stored";
}

TEST_F(SecretServiceKeychainTest, AWriteToTheStoreRemovesTheFilesOlderCopy) {
  ASSERT_TRUE(file->write("auth", "old"));
  EXPECT_TRUE(keychain->write("auth", "new"));
  EXPECT_EQ(store->items["auth"], "new");
  // A copy left behind would win over the new value at the next read, since the file's copy is
  // taken as the newer one.
  EXPECT_EQ(file->read("auth"), std::nullopt);
  EXPECT_TRUE(keychain->remove("auth"));
  EXPECT_EQ(store->items.count("auth"), 0U);
}

}  // namespace
}  // namespace klaxo
