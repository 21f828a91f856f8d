/*
 * Runs an SQLite-backed object store through its life: objects are inserted, changed, fetched and
 * saved in one context, and the outcome is then read back through a second store or a plain
 * connection on the same file. That second reader is what tells stored data from pending changes.
 * The fixture supplies a store and a path without joining them, so a test can first put a prepared
 * file in place and then add it. The later tests cover failed saves, a reset, files that cannot be
 * opened, and files written under another model version.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "LogCapture.h"
#include "env/FakeEnv.h"
#include "platform/linux/Sqlite.h"
#include "platform/linux/SqliteObjectStore.h"
#include "platform/logging/Logging.h"
#include "records/AOI.h"
#include "records/CurrentPage.h"
#include "records/KlaxoMobileModel.h"

namespace klaxo {
namespace {

using platform::FetchRequest;
using platform::ManagedObject;
using platform::ObjectContext;
using platform::SortDescriptor;
using platform::linux_adapter::SqliteDatabase;
using platform::linux_adapter::SqliteObjectStore;
using Objects = std::vector<std::shared_ptr<ManagedObject>>;
using Ids = std::vector<std::string>;

// Maps "no error" to an empty text, so a comparison with "" prints the reason when it fails. An
// error has to carry a description to be told from success.
std::string describe(const std::optional<Error>& error) { return error ? error->description : ""; }

// Binary mode keeps the bytes exact for comparisons. A file that cannot be opened gives an empty
// string.
std::string readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Asks the file over a connection of its own, independent of the store under test. -1 marks a
// query that gave no integer.
std::int64_t userVersion(const std::filesystem::path& path) {
  auto database = SqliteDatabase::open(path);
  return database.queryInteger("PRAGMA user_version", nullptr).value_or(-1);
}

// A failed ASSERT leaves just this function, so the calling test records the failure and carries
// on.
void execute(const std::filesystem::path& path, const std::string& sql) {
  auto database = SqliteDatabase::open(path);
  auto error = database.execute(sql);
  ASSERT_FALSE(error) << error->describe();
}

Ids idsOf(const Objects& objects) {
  Ids ids;
  for (const auto& object : objects) ids.push_back(AOI(object).id().value_or("<none>"));
  return ids;
}

// A null value selects objects whose attribute is unset. Without a sort the order is left open, so
// the tests omit it where at most one object can match.
FetchRequest areasWhere(const std::string& attribute, nlohmann::json value, std::vector<SortDescriptor> sort = {}) {
  auto request = AOI::fetchRequest();
  request.equals = std::make_pair(attribute, std::move(value));
  request.sortDescriptors = std::move(sort);
  return request;
}

// Earlier descriptors take precedence and later ones break ties. A descriptor that gives just a
// name sorts ascending.
FetchRequest areasSortedBy(std::vector<SortDescriptor> sort) {
  auto request = AOI::fetchRequest();
  request.sortDescriptors = std::move(sort);
  return request;
}

// Members are initialized in the order they are declared, and each builds on earlier ones: the
// store lives in the fake environment, the context in the store, and the path in the documents
// directory. Reordering them would read members that do not exist yet.
class SqliteObjectStoreTest : public ::testing::Test {
 protected:
  platform::fake::FakeEnv fake;
  platform::ObjectStore& store = *fake.env().objectStore;
  ObjectContext& context = store.mainContext();
  std::filesystem::path documents = fake.env().fileSystem->documentsDirectory();
  std::filesystem::path path = documents / "KlaxoMobile.sqlite";

  void addStore() { ASSERT_EQ(describe(store.addSQLiteStore(path)), ""); }

  // The area stays pending until the context is saved. updatedAt is left unset, and other tests
  // rely on the default latitude 44.9 and radius 100.
  AOI insertArea(const std::string& id, std::optional<std::string> name = std::nullopt, std::int32_t radius = 100) {
    auto area = AOI::insertNew(context);
    area.setId(id);
    area.setName(name);
    area.setLat(44.9);
    area.setLng(-93.1);
    area.setRadius(radius);
    return area;
  }

  // What another launch of the application would read from the same file.
  Ids storedIds(FetchRequest request = areasSortedBy({{"id"}})) {
    // A fresh store brings its own context, so it sees what was committed to the file and none of
    // the fixture's pending changes. The check is an EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    SqliteObjectStore other(klaxoMobileModel());
    auto error = other.addSQLiteStore(path);
    EXPECT_EQ(describe(error), "");
    return idsOf(other.mainContext().fetch(request));
  }

  // Checks the error too, since a refused request also returns an empty list and would pass for
  // "no match".
  Ids fetchIds(const FetchRequest& request) {
    Error error;
    auto objects = context.fetch(request, &error);
    EXPECT_EQ(error.description, "");
    return idsOf(objects);
  }
};

TEST_F(SqliteObjectStoreTest, FetchFiltersAndSortsTextsByteByByteBeforeAndAfterSaving) {
  addStore();
  insertArea("b", "Lake", 250);
  insertArea("a", std::nullopt, 250);
  insertArea("B", "Airport");
  insertArea("\xC3\xA9t\xC3\xA9", "Lake");  // "été": its first byte sorts after every ASCII letter
  insertArea("a2", "lake");
  struct Case {
    const char* what;
    FetchRequest request;
    Ids expected;
  };
  // Worked example for the name sort: the unset name (a) leads, then "Airport" (B), then the two
  // "Lake" areas ordered by id (b before the accented one), and "lake" last because lowercase
  // letters have higher byte values than uppercase ones.
  const Case cases[] = {
      {"id ascending", areasSortedBy({{"id"}}), {"B", "a", "a2", "b", "\xC3\xA9t\xC3\xA9"}},
      {"id descending", areasSortedBy({{"id", false}}), {"\xC3\xA9t\xC3\xA9", "b", "a2", "a", "B"}},
      {"unset names first, then by id", areasSortedBy({{"name"}, {"id"}}), {"a", "B", "b", "\xC3\xA9t\xC3\xA9", "a2"}},
      {"name equals, case matters", areasWhere("name", "Lake", {{"id"}}), {"b", "\xC3\xA9t\xC3\xA9"}},
      {"unset name", areasWhere("name", nullptr), {"a"}},
      {"radius equals", areasWhere("radius", 250, {{"id", false}}), {"b", "a"}},
      {"no match", areasWhere("id", "A"), {}},
  };
  // The same cases run first on pending objects and then on saved ones, so filtering and sorting
  // must agree between the two states.
  for (bool saved : {false, true}) {
    if (saved) {
      ASSERT_EQ(describe(context.save()), "");
    }
    for (const auto& test : cases) {
      EXPECT_EQ(fetchIds(test.request), test.expected) << test.what << (saved ? " (saved)" : " (unsaved)");
    }
  }
  EXPECT_EQ(storedIds(), (Ids{"B", "a", "a2", "b", "\xC3\xA9t\xC3\xA9"}));
}

TEST_F(SqliteObjectStoreTest, UnsavedChangesAreSeenOnlyByTheContextUntilSaved) {
  addStore();
  insertArea("a");
  insertArea("b");
  ASSERT_EQ(describe(context.save()), "");
  EXPECT_FALSE(context.hasChanges());

  auto a = context.fetch(areasWhere("id", "a")).at(0);
  auto b = context.fetch(areasWhere("id", "b")).at(0);
  EXPECT_EQ(context.fetch(areasWhere("id", "a")).at(0), a) << "one object per stored row";
  AOI(a).setId("c");
  context.remove(b);
  insertArea("d");

  EXPECT_TRUE(context.hasChanges());
  // The stored row still has the id "a", so the fetch has to go by the pending value: "a" finds
  // nothing, and "c" finds the very same object.
  EXPECT_EQ(fetchIds(areasWhere("id", "a")), Ids{});
  EXPECT_EQ(context.fetch(areasWhere("id", "c")), Objects{a});
  EXPECT_EQ(fetchIds(areasSortedBy({{"id"}})), (Ids{"c", "d"}));
  // The second store still reads both old rows: the rename, the removal and the insert have not
  // reached the file.
  EXPECT_EQ(storedIds(), (Ids{"a", "b"}));

  ASSERT_EQ(describe(context.save()), "");
  EXPECT_FALSE(context.hasChanges());
  EXPECT_EQ(storedIds(), (Ids{"c", "d"}));
}

TEST_F(SqliteObjectStoreTest, EveryAttributeSurvivesASaveAndAReopen) {
  addStore();
  // The fraction of 123456 microseconds shows that a date keeps more than whole seconds.
  const auto updatedAt = platform::WallTime(std::chrono::microseconds(1'700'000'000'123'456));
  // The lowest 32-bit value tests the edge of the radius range. The setters below replace the
  // coordinates that insertArea filled in.
  auto full = insertArea("full", "Full", INT32_MIN);
  full.setLat(-33.868820);
  full.setLng(151.209296);
  full.setUpdatedAt(updatedAt);
  insertArea("bare");
  CurrentPage(context.insert(CurrentPage::kEntityName)).setNext("cursor-7");
  ASSERT_EQ(describe(context.save()), "");

  SqliteObjectStore other(klaxoMobileModel());
  ASSERT_EQ(describe(other.addSQLiteStore(path)), "");
  // Descending ids put "full" ahead of "bare", which the indexes below depend on.
  auto areas = other.mainContext().fetch(areasSortedBy({{"id", false}}));
  ASSERT_EQ(areas.size(), 2u);
  AOI stored(areas[0]);
  EXPECT_EQ(stored.id(), "full");
  EXPECT_EQ(stored.name(), "Full");
  // Compared exactly: a coordinate must come back as the same double, not a close one.
  EXPECT_EQ(stored.lat(), -33.868820);
  EXPECT_EQ(stored.lng(), 151.209296);
  EXPECT_EQ(stored.radius(), INT32_MIN);
  EXPECT_EQ(stored.updatedAt(), updatedAt);
  AOI bare(areas[1]);
  EXPECT_EQ(bare.name(), std::nullopt);
  EXPECT_EQ(bare.updatedAt(), std::nullopt);
  auto pages = other.mainContext().fetch(CurrentPage::fetchRequest());
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(CurrentPage(pages[0]).next(), "cursor-7");
}

// The file may hold anything another program wrote; a value the field
// cannot hold reads like a missing one.
TEST_F(SqliteObjectStoreTest, StoredValuesTheFieldsCannotHoldReadAsAbsent) {
  addStore();
  insertArea("odd");
  ASSERT_EQ(describe(context.save()), "");
  // Builds the expected date from microseconds, while the column counts seconds: a stored 2.5
  // becomes 2'500'000 here.
  const auto at = [](std::int64_t microseconds) {
    return std::optional(platform::WallTime(std::chrono::microseconds(microseconds)));
  };
  // One SQL literal goes into three columns, and the fields say what each type makes of it. Absent
  // reads as 0 for radius and lat, and as nullopt for updatedAt.
  struct Case {
    const char* stored;  // SQL: 9e999 is infinity
    std::int32_t radius;
    std::optional<platform::WallTime> updatedAt;
    double lat;
  };
  // Radius takes whole numbers within 32 bits: 250.0 reads as 250, but 2.5 has a fraction and
  // 3000000000 exceeds 2147483647, so both read as 0. The same two values are still fine as a date
  // and as a latitude.
  const Case cases[] = {
      {"250", 250, at(250'000'000), 250},
      {"250.0", 250, at(250'000'000), 250},
      {"-2147483648", INT32_MIN, at(-2147483648'000'000), -2147483648.0},
      {"1714550400.25", 0, at(1714550400'250'000), 1714550400.25},
      {"2.5", 0, at(2'500'000), 2.5},
      {"3000000000", 0, at(3000000000'000'000), 3e9},
      {"-3000000000", 0, at(-3000000000'000'000), -3e9},
      {"1e300", 0, std::nullopt, 1e300},
      {"-1e300", 0, std::nullopt, -1e300},
      {"9e999", 0, std::nullopt, 0},
      {"-9e999", 0, std::nullopt, 0},
      {"1e10", 0, std::nullopt, 1e10},  // the year 2286: past the clock's last nanosecond
      {"9223372036854775807", 0, std::nullopt, 9223372036854775807.0},
      {"'x'", 0, std::nullopt, 0},
      {"X'00'", 0, std::nullopt, 0},
      {"NULL", 0, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    // The literal is spliced in as SQL rather than bound as text, so NULL, blobs and numbers keep
    // their own type. Without a WHERE clause the update reaches the single saved row.
    execute(path, std::string(R"(UPDATE "AOI" SET "radius" = )") + c.stored + R"(, "updatedAt" = )" + c.stored +
                      R"(, "lat" = )" + c.stored);
    // A context keeps one object per row, so a new store is opened for each case to be sure the
    // values come from the file.
    SqliteObjectStore other(klaxoMobileModel());
    ASSERT_EQ(describe(other.addSQLiteStore(path)), "");
    const AOI area(other.mainContext().fetch(AOI::fetchRequest()).at(0));
    EXPECT_EQ(area.radius(), c.radius);
    EXPECT_EQ(area.updatedAt(), c.updatedAt);
    EXPECT_EQ(area.lat(), c.lat);
  }
}

TEST_F(SqliteObjectStoreTest, NamesAndValuesOutsideTheModelAreErrors) {
  addStore();
  const auto& aoi = *store.model().entity("AOI");
  EXPECT_EQ(aoi.attribute("radius")->type, platform::AttributeType::Integer32);
  EXPECT_EQ(aoi.attribute("updatedAt")->type, platform::AttributeType::Date);
  EXPECT_EQ(aoi.attribute("radiusInM"), nullptr);
  EXPECT_EQ(store.model().entity("Area"), nullptr);

  auto area = insertArea("a");
  // Values are not converted to fit: 150.7 is not whole, 2147483648 is one above the 32-bit
  // maximum, and "150" is text even though it looks like a number.
  const std::pair<const char*, nlohmann::json> refused[] = {
      {"radiusInM", 5}, {"radius", 150.7}, {"radius", 2147483648LL}, {"radius", "150"}, {"lat", "44.9"},
      {"lat", NAN},     {"name", 5},       {"updatedAt", true},
  };
  for (const auto& [attribute, value] : refused) {
    EXPECT_NE(describe(area.managedObject()->setValue(attribute, value)), "") << attribute << " = " << value;
  }
  // A refused value leaves the earlier one in place, here the defaults from insertArea.
  EXPECT_EQ(area.radius(), 100);
  EXPECT_EQ(area.lat(), 44.9);

  // One request for each way to go wrong: unknown entity, unknown filter attribute, filter value
  // of the wrong type, and unknown sort attribute.
  const FetchRequest badRequests[] = {
      {"Area", std::nullopt, {}},
      areasWhere("radiusInM", 5),
      areasWhere("radius", "wide"),
      areasSortedBy({{"title"}}),
  };
  for (const auto& request : badRequests) {
    Error error;
    EXPECT_TRUE(context.fetch(request, &error).empty());
    EXPECT_NE(error.description, "") << request.entityName;
  }
  Error error;
  EXPECT_EQ(context.insert("Area", &error), nullptr);
  EXPECT_NE(error.description, "");
}

TEST_F(SqliteObjectStoreTest, AFailedSaveWritesNothingAndKeepsTheChangesPending) {
  addStore();
  insertArea("a", "Old");
  insertArea("b");
  ASSERT_EQ(describe(context.save()), "");
  // The fault strikes in the middle of the transaction, after the update and
  // the delete have run and one insert has succeeded.
  execute(path, R"(CREATE TRIGGER "refuse" BEFORE INSERT ON "AOI" WHEN NEW."id" = 'boom'
                   BEGIN SELECT RAISE(ABORT, 'injected failure'); END)");
  // Leaves an update, a delete and two inserts pending together; the trigger refuses just the
  // insert of "boom".
  AOI(context.fetch(areasWhere("id", "a")).at(0)).setName("New");
  context.remove(context.fetch(areasWhere("id", "b")).at(0));
  insertArea("c");
  insertArea("boom");

  EXPECT_NE(describe(context.save()).find("injected failure"), std::string::npos);
  EXPECT_EQ(storedIds(), (Ids{"a", "b"}));
  // The ids alone would not show a half-applied update, so the old name is looked up as well.
  EXPECT_EQ(storedIds(areasWhere("name", "Old")), Ids{"a"});
  EXPECT_TRUE(context.hasChanges());
  // The context still shows the state it wanted to save: "b" removed, "c" and "boom" present.
  EXPECT_EQ(fetchIds(areasSortedBy({{"id"}})), (Ids{"a", "boom", "c"}));

  // With the trigger gone, a second save succeeds without repeating any edit, so the failed one
  // lost none of the changes.
  execute(path, R"(DROP TRIGGER "refuse")");
  ASSERT_EQ(describe(context.save()), "");
  EXPECT_EQ(storedIds(), (Ids{"a", "boom", "c"}));
  EXPECT_EQ(storedIds(areasWhere("name", "New")), Ids{"a"});
}

TEST_F(SqliteObjectStoreTest, ResetEmptiesTheFileAndTheStoreKeepsWorking) {
  addStore();
  insertArea("a");
  ASSERT_EQ(describe(context.save()), "");
  // Kept across the reset to check below that removing a stale object does not mark the context as
  // changed.
  auto held = context.fetch(AOI::fetchRequest()).at(0);
  insertArea("unsaved");

  ASSERT_EQ(describe(store.resetPersistentStores()), "");
  EXPECT_FALSE(context.hasChanges());
  EXPECT_EQ(fetchIds(AOI::fetchRequest()), Ids{});
  context.remove(held);  // an object of the old file is no longer tracked
  EXPECT_FALSE(context.hasChanges());
  EXPECT_EQ(storedIds(), Ids{});
  // The emptied file carries the current model version, so opening it again needs no migration.
  EXPECT_EQ(userVersion(path), store.model().version());

  // The same context saves again without another addStore call.
  insertArea("b");
  ASSERT_EQ(describe(context.save()), "");
  EXPECT_EQ(storedIds(), Ids{"b"});
}

TEST_F(SqliteObjectStoreTest, AStoreThatCannotBeAddedReportsErrorsWithoutTouchingTheFile) {
  const std::string garbage(4096, 'x');
  // prepare sets up the obstacle and returns the path to add. An empty path means that no file is
  // added at all.
  struct Case {
    const char* what;
    std::function<std::filesystem::path()> prepare;
  };
  const Case cases[] = {
      {"never added", [] { return std::filesystem::path(); }},
      {"a directory in the way",
       [&] {
         std::filesystem::create_directory(documents / "directory.sqlite");
         return documents / "directory.sqlite";
       }},
      {"the parent is a file",
       [&] {
         std::ofstream(documents / "file") << "x";
         return documents / "file" / "KlaxoMobile.sqlite";
       }},
      {"not a database",
       [&] {
         std::ofstream(documents / "garbage.sqlite", std::ios::binary) << garbage;
         return documents / "garbage.sqlite";
       }},
  };
  for (const auto& test : cases) {
    SqliteObjectStore broken(klaxoMobileModel());
    auto target = test.prepare();
    if (!target.empty()) {
      EXPECT_NE(describe(broken.addSQLiteStore(target)), "") << test.what;
    }
    // The context exists even without a usable file: inserting works in memory, while fetch and
    // save report errors.
    auto& brokenContext = broken.mainContext();
    Error error;
    EXPECT_TRUE(brokenContext.fetch(AOI::fetchRequest(), &error).empty()) << test.what;
    EXPECT_NE(error.description, "") << test.what;
    AOI::insertNew(brokenContext).setId("a");
    EXPECT_NE(describe(brokenContext.save()), "") << test.what;
  }
  // The failed open must not have replaced or initialized the foreign file.
  EXPECT_EQ(readBytes(documents / "garbage.sqlite"), garbage);
}

TEST_F(SqliteObjectStoreTest, AStoreThatCannotBeOpenedIsReportedInTheLogAndOnStderr) {
  std::ofstream(path, std::ios::binary) << std::string(4096, 'x');
  // Both captures have to be in place before the store is added, or the report would be missed.
  testing::LogCapture log;
  ::testing::internal::CaptureStderr();
  auto error = describe(store.addSQLiteStore(path));
  // Ends the capture before the first assertion, so stderr is restored even if that assertion
  // leaves the test.
  const std::string stderrText = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(error, "");
  EXPECT_EQ(stderrText, "klaxo: " + error + "\n");
  // One log line, and it carries the reason.
  const std::string logText = log.text();
  EXPECT_EQ(std::count(logText.begin(), logText.end(), '\n'), 1) << logText;
  EXPECT_NE(logText.find(error), std::string::npos) << logText;
}

TEST_F(SqliteObjectStoreTest, AFileOfANewerModelIsRefusedAndLeftUntouched) {
  {
    SqliteObjectStore first(klaxoMobileModel());
    ASSERT_EQ(describe(first.addSQLiteStore(path)), "");
    AOI::insertNew(first.mainContext()).setId("a");
    ASSERT_EQ(describe(first.mainContext().save()), "");
  }  // closing the last connection moves the log into the file
  execute(path, "PRAGMA user_version = 3");
  // Taken after the version was changed, so any difference found later comes from adding the
  // store.
  const auto before = readBytes(path);

  auto error = describe(store.addSQLiteStore(path));
  EXPECT_NE(error.find("newer data model (version 3"), std::string::npos) << error;
  EXPECT_EQ(readBytes(path), before);
  EXPECT_EQ(userVersion(path), 3);
  Error fetchError;
  EXPECT_TRUE(context.fetch(AOI::fetchRequest(), &fetchError).empty());
  EXPECT_NE(fetchError.description, "");
}

// Starts from a version 1 file. The file is copied to the test's own path, so migrating it leaves
// the shared fixture as it was, and SetUp runs before the test body can add the store.
class SqliteObjectStoreMigrationTest : public SqliteObjectStoreTest {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(std::filesystem::path(KLAXO_FIXTURES_DIR) / "KlaxoMobile-v1.sqlite", path);
    ASSERT_EQ(userVersion(path), 1);
  }
};

TEST_F(SqliteObjectStoreMigrationTest, AVersionOneStoreIsMigratedWithItsRows) {
  addStore();
  EXPECT_EQ(userVersion(path), store.model().version());
  auto areas = context.fetch(areasSortedBy({{"id"}}));
  ASSERT_EQ(idsOf(areas), (Ids{"aoi-airport", "aoi-downtown"}));
  AOI airport(areas[0]);
  AOI downtown(areas[1]);
  EXPECT_EQ(airport.name(), std::nullopt);
  EXPECT_EQ(airport.radius(), 1200);
  EXPECT_EQ(downtown.name(), "Downtown");
  // The sqlite3 tool parsed these from text, so allow for the last bit.
  EXPECT_DOUBLE_EQ(downtown.lat(), 44.9778);
  EXPECT_DOUBLE_EQ(downtown.lng(), -93.265);
  EXPECT_EQ(downtown.radius(), 250);
  // Rows from before the migration have no value in the new column, which reads as unset.
  EXPECT_EQ(downtown.updatedAt(), std::nullopt);
  EXPECT_EQ(CurrentPage(context.fetch(CurrentPage::fetchRequest()).at(0)).next(), "cursor-2");

  // The column added by the migration takes values like any other.
  const auto updatedAt = platform::WallTime(std::chrono::seconds(1'700'000'000));
  downtown.setUpdatedAt(updatedAt);
  ASSERT_EQ(describe(context.save()), "");
  // A second store opens the migrated file and must find the new value there, not just in the
  // first context.
  SqliteObjectStore other(klaxoMobileModel());
  ASSERT_EQ(describe(other.addSQLiteStore(path)), "");
  EXPECT_EQ(AOI(other.mainContext().fetch(areasWhere("id", "aoi-downtown")).at(0)).updatedAt(), updatedAt);
}

TEST_F(SqliteObjectStoreMigrationTest, AFailedMigrationLeavesTheOldVersion) {
  // A column the migration wants to add already exists, so its step fails.
  execute(path, R"(ALTER TABLE "AOI" ADD COLUMN "updatedAt" TEXT)");
  auto error = describe(store.addSQLiteStore(path));
  EXPECT_NE(error.find("migration from version 1"), std::string::npos) << error;
  EXPECT_EQ(userVersion(path), 1);
  // The store could not be added, so a plain connection counts the rows: both are still there.
  SqliteDatabase database = SqliteDatabase::open(path);
  EXPECT_EQ(database.queryInteger(R"(SELECT count(*) FROM "AOI")", nullptr), 2);
}

}  // namespace
}  // namespace klaxo
