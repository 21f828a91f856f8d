/*
 * Checks the text entry built for one area and the MD5 digest taken over the stored entries,
 * including when a cached digest has to be worked out again. Writes go through a CountingStore
 * wrapped around a SQLite store in the fake's data directory, so a test can count fetches and make
 * saves fail. No test tells the cache about a write: it has to notice changes through the store it
 * is handed.
 */
#include <gtest/gtest.h>

#include "CountingStore.h"
#include "env/FakeEnv.h"
#include "platform/linux/SqliteObjectStore.h"
#include "records/AreaChecksum.h"
#include "records/AreaStore.h"
#include "records/KlaxoMobileModel.h"

namespace klaxo::testing {
namespace {

TEST(AreaChecksumTest, EntriesHaveFourRoundedDecimalsWithLongitudeFirst) {
  struct Case {
    const char* id;
    double lng;
    double lat;
    std::int32_t radius;
    const char* entry;
  };
  // Values round to the nearest fourth decimal, so 44.98765 gives 44.9877, and a tiny negative one
  // keeps its sign as -0.0000.
  for (const auto& c : std::vector<Case>{{"A1", -93.1, 44.9, 250, "A1,circle,-93.1000,44.9000,250"},
                                         {"A1", -93.1, 44.98765, 250, "A1,circle,-93.1000,44.9877,250"},
                                         {"z", 0.00004, -0.00004, -1, "z,circle,0.0000,-0.0000,-1"},
                                         {"", 180, -90, 0, ",circle,180.0000,-90.0000,0"}}) {
    EXPECT_EQ(areaChecksumEntry(c.id, c.lng, c.lat, c.radius), c.entry);
  }
}

class StoredChecksumTest : public ::testing::Test {
 protected:
  StoredChecksumTest() {
    auto sqlite = std::make_shared<platform::linux_adapter::SqliteObjectStore>(klaxoMobileModel());
    EXPECT_FALSE(sqlite->addSQLiteStore(fake.dataDirectory() / "areas.sqlite"));
    store = std::make_shared<CountingStore>(sqlite);
  }
  platform::fake::FakeEnv fake;
  std::shared_ptr<CountingStore> store;
};

TEST_F(StoredChecksumTest, IsTheDigestOfTheEntriesInIdOrder) {
  AreaChecksumCache cache;
  // With no entries the digest is the MD5 of empty input.
  EXPECT_EQ(cache.checksum(store), "d41d8cd98f00b204e9800998ecf8427e");
  // area() takes latitude before longitude while an entry puts longitude first, so 20, 10 becomes
  // 10.0000,20.0000. B2 is passed first to show that the digest does not follow the order of
  // writing.
  AreaStore(*store).replaceAll({area("B2", 20, 10, 30), area("A1", 44.9, -93.1, 250)});
  // printf 'A1,circle,-93.1000,44.9000,250B2,circle,10.0000,20.0000,30' | md5sum
  EXPECT_EQ(cache.checksum(store), "53154b11ff573f721f5cd575248d9e9d");
  AreaStore(*store).replaceAll({area("A1", 44.9, -93.1, 250)});
  EXPECT_EQ(cache.checksum(store), "7b3d574777ffe57a7b4a663ce1a060cc");
}

TEST_F(StoredChecksumTest, AnUnchangedStoreIsNotReadAgain) {
  AreaStore(*store).replaceAll({area("A1", 44.9, -93.1, 250)});
  AreaChecksumCache cache;
  const auto first = cache.checksum(store);
  const int fetchesAfterFirst = store->context.fetches;
  EXPECT_EQ(cache.checksum(store), first);
  // An equal count proves that the second answer needed no fetch.
  EXPECT_EQ(store->context.fetches, fetchesAfterFirst);

  // A save that fails still leaves the changes visible to fetches: read again.
  store->context.refuse = true;
  AreaStore(*store).replaceAll({area("A1", 44.98765, -93.1, 250)});
  EXPECT_EQ(cache.checksum(store), "a1b477cf52354f4e2edc24b83cacdaf3");
  store->context.refuse = false;
  // Emptying the store (sign-out) changes it as well.
  EXPECT_FALSE(store->resetPersistentStores());
  EXPECT_EQ(cache.checksum(store), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
}  // namespace klaxo::testing
