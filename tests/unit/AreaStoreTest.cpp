/*
 * Exercises AreaStore on a real SQLite file: replacing the whole set of areas, listing them and
 * looking one up by id. Every AreaStore here is a thin view over an object store, so separate
 * instances on the same store see the same areas, saved or not. To learn what really reached the
 * disk, a test opens a second SqliteObjectStore on the same file.
 */
#include <gtest/gtest.h>

#include "CountingStore.h"
#include "LogCapture.h"
#include "env/FakeEnv.h"
#include "platform/linux/SqliteObjectStore.h"
#include "records/AreaStore.h"
#include "records/KlaxoMobileModel.h"

namespace klaxo::testing {
namespace {

class AreaStoreTest : public ::testing::Test {
 protected:
  AreaStoreTest() { fake.env().objectStore->addSQLiteStore(storePath()); }

  std::filesystem::path storePath() { return fake.env().fileSystem->documentsDirectory() / "KlaxoMobile.sqlite"; }

  // Reads through a fresh AreaStore, so the result comes from the object store and not from
  // anything the tested instance might hold.
  std::vector<std::string> storedIds() {
    std::vector<std::string> ids;
    for (const auto& aoi : AreaStore(*fake.env().objectStore).fetchAll()) ids.push_back(aoi.id().value_or("?"));
    return ids;
  }

  platform::fake::FakeEnv fake;
};

TEST_F(AreaStoreTest, AnUpdateListsTheStoredAreasAsAFetchDoes) {
  AreaStore store(*fake.env().objectStore);
  store.replaceAll({area("m", 1, 2, 3), area("OLD", 1, 2, 3), area("A1", 1, 2, 3)});
  // Kept, changed, new ones before and after kept ones in byte order, a
  // repeated id (the last record wins) and a deleted one.
  auto replaced = store.replaceAll(
      {area("z", 1, 2, 3), area("A1", 4, 5, 6), area("B", 1, 2, 3), area("m", 1, 2, 3), area("B", 7, 8, 9)});
  auto fetched = store.fetchAll();
  ASSERT_EQ(replaced.areas.size(), fetched.size());
  for (std::size_t i = 0; i < fetched.size(); ++i) {
    // Compares the managed objects themselves, in order: the list returned by replaceAll must hold
    // the same objects as a fetch, not merely equal values.
    EXPECT_EQ(replaced.areas[i].managedObject(), fetched[i].managedObject()) << i;
  }
  EXPECT_EQ(replaced.ids, (std::unordered_set<std::string>{"A1", "B", "m", "z"}));
  EXPECT_EQ(storedIds(), (std::vector<std::string>{"A1", "B", "m", "z"}));
  // Index 1 is B, which was given twice; latitude 7 comes from its second record.
  EXPECT_EQ(fetched.at(1).lat(), 7);
}

TEST_F(AreaStoreTest, AreasAreOrderedByIdInByteOrder) {
  AreaStore(*fake.env().objectStore)
      .replaceAll({area("b", 0, 0, 1), area("B", 0, 0, 1), area("a", 0, 0, 1), area("_", 0, 0, 1)});
  // Byte values decide: B is 0x42, _ is 0x5F, a is 0x61 and b is 0x62. An order that ignores case
  // would put the letters together.
  EXPECT_EQ(storedIds(), (std::vector<std::string>{"B", "_", "a", "b"}));
}

TEST_F(AreaStoreTest, AnAreaIsFoundByItsIdOnly) {
  AreaStore store(*fake.env().objectStore);
  store.replaceAll({area("A1", 1, 2, 3, "Lobby"), area("", 1, 2, 3)});
  ASSERT_TRUE(store.fetchById("A1"));
  EXPECT_EQ(store.fetchById("A1")->name().value_or(""), "Lobby");
  EXPECT_FALSE(store.fetchById("a1"));
  // An empty id finds nothing, even though a record with an empty id was passed to replaceAll
  // above.
  EXPECT_FALSE(store.fetchById(""));
  // A push record carries no name: the stored one stays.
  store.replaceAll({area("A1", 5, 6, 7)});
  EXPECT_EQ(store.fetchById("A1")->name().value_or(""), "Lobby");
  EXPECT_EQ(store.fetchById("A1")->radius(), 7);
}

TEST_F(AreaStoreTest, AnUpdateIsOneSaveAndAFailedSaveKeepsTheChangesForTheNext) {
  // Wraps the fixture's store, so changes made through it are also visible to storedIds().
  CountingStore counting(fake.env().objectStore);
  AreaStore store(counting);
  store.replaceAll({area("A1", 1, 2, 3), area("A2", 1, 2, 3), area("A3", 1, 2, 3)});
  EXPECT_EQ(counting.context.saves, 1);

  LogCapture log;
  counting.context.refuse = true;
  auto replaced = store.replaceAll({area("A1", 5, 6, 7), area("B1", 1, 2, 3)});
  // The refused attempt is counted too.
  EXPECT_EQ(counting.context.saves, 2);
  EXPECT_TRUE(log.contains("Unable to save updated Areas of Interest, disk full"));
  // Later look-ups see the unsaved changes.
  EXPECT_EQ(replaced.ids, (std::unordered_set<std::string>{"A1", "B1"}));
  EXPECT_EQ(storedIds(), (std::vector<std::string>{"A1", "B1"}));

  counting.context.refuse = false;
  store.replaceAll({area("A1", 5, 6, 7), area("B1", 1, 2, 3)});
  // A second store on the same file sees only what was written. Its two areas show that the later
  // save carried the changes left over from the refused one: A2 and A3 are gone and B1 is there.
  platform::linux_adapter::SqliteObjectStore other(klaxoMobileModel());
  ASSERT_FALSE(other.addSQLiteStore(storePath()));
  EXPECT_EQ(other.mainContext().fetch(AOI::fetchRequest()).size(), 2u);
}

}  // namespace
}  // namespace klaxo::testing
