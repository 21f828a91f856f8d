/*
 * Checks how the stored areas follow the two sources that can change them: the server's list,
 * fetched by an explicit refresh, and the compact text of a push. Either one replaces the stored
 * set, so areas it does not name are deleted, while input without a usable list leaves the store
 * alone. Results are checked in the engine and, through a second store, in the database file. The
 * areas the user is inside, the monitored regions and the stale flag must agree with them.
 */
#include <algorithm>

#include "LocationProcessorFixture.h"
#include "platform/linux/SqliteObjectStore.h"
#include "records/KlaxoMobileModel.h"

namespace klaxo::testing {
namespace {

using platform::fake::makeJsonResponse;

class LocationProcessorAreasTest : public LocationProcessorTest {
 protected:
  // Runs the explicit refresh against one scripted answer.
  std::optional<std::vector<AOI>> refreshWith(platform::HttpResult answer) {
    // Queued first, since the refresh takes its answer from this queue.
    http->enqueue(std::move(answer));
    // Stays empty if the handler is never called, which tells that apart from a call with an empty
    // list.
    std::optional<std::vector<AOI>> result;
    engine().updateAOIsWithCompletionHandler([&](std::vector<AOI> aois) { result = std::move(aois); });
    fake.runUntilIdle();
    return result;
  }
  // The coordinates are longitude first, as in GeoJSON. Nothing is escaped, so ids and names must
  // not contain quotes.
  static std::string element(const std::string& id, double lng, double lat, double radius, const std::string& name) {
    return R"({"id":")" + id + R"(","name":")" + name +
           R"(","geometryValue":{"geometry":{"type":"Point","coordinates":[)" + std::to_string(lng) + "," +
           std::to_string(lat) + R"(]},"properties":{"radiusInM":)" + std::to_string(radius) + "}}}";
  }
  // The areas as another store sees them in the file.
  std::vector<std::string> idsInTheFile() {
    // A separate store on the same file sees only what was really saved, not what the engine's own
    // context still holds in memory.
    platform::linux_adapter::SqliteObjectStore other(klaxoMobileModel());
    EXPECT_FALSE(other.addSQLiteStore(storePath()));
    auto request = AOI::fetchRequest();
    // Sorted by id, so that tests can compare with a fixed list.
    request.sortDescriptors = {{"id", true}};
    std::vector<std::string> ids;
    for (const auto& object : other.mainContext().fetch(request)) ids.push_back(AOI(object).id().value_or("?"));
    return ids;
  }
};

TEST_F(LocationProcessorAreasTest, RequestsTheDesktopAreasWithTheBearerOnly) {
  signIn();
  auto result = refreshWith(makeJsonResponse(200, R"({"data":[]})"));
  ASSERT_EQ(http->requestCount(), 1u);
  const auto request = http->requests().front();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.url, "https://acme.example/api/v1/areas-of-interest?syncedDeviceTypes=desktop");
  EXPECT_EQ(request.header("Authorization").value_or(""), "Bearer access-1");
  EXPECT_FALSE(request.header("X-Tarvel-Client"));
  EXPECT_EQ(request.timeout.count(), 60);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->empty());
}

TEST_F(LocationProcessorAreasTest, ServerListReplacesTheStoredAreasInTheFile) {
  signIn();
  // The user starts out inside both areas. OLD is missing from the server's list, so it has to
  // leave this set along with the store.
  AppPreferences::installed().setCurrentAoIs(std::string("OLD,B2"));
  engine().updateCoreDataWithAOIs({area("OLD", 1, 2, 3), area("B2", 1, 2, 3)});
  // Two details are hidden in this list: the radius 150.7 is stored as the whole number 150, and
  // of the two entries for A1 the later one wins.
  const std::string body = R"({"data":[)" + element("B2", -93.1, 44.9, 150.7, "Lobby") + "," +
                           element("A1", 10, 20, 30, "First") + "," + element("A1", 11, 21, 31, "Second") + "]}";
  auto result = refreshWith(makeJsonResponse(200, body));
  ASSERT_TRUE(result);
  ASSERT_EQ(result->size(), 2u);
  EXPECT_EQ(storedIds(), (std::vector<std::string>{"A1", "B2"}));
  EXPECT_EQ(idsInTheFile(), (std::vector<std::string>{"A1", "B2"}));

  auto b2 = engine().fetchAOIById("B2");
  ASSERT_TRUE(b2);
  EXPECT_DOUBLE_EQ(b2->lng(), -93.1);
  EXPECT_DOUBLE_EQ(b2->lat(), 44.9);
  EXPECT_EQ(b2->radius(), 150);
  EXPECT_EQ(b2->name().value_or(""), "Lobby");
  auto a1 = engine().fetchAOIById("A1");
  ASSERT_TRUE(a1);
  EXPECT_EQ(a1->name().value_or(""), "Second");
  EXPECT_EQ(a1->radius(), 31);
  EXPECT_FALSE(engine().fetchAOIById("OLD"));

  EXPECT_EQ(engine().currentlyInsideAoIs(), std::set<std::string>{"B2"});
  // The saved preference must follow the set in memory, as it holds the same ids as text.
  EXPECT_EQ(AppPreferences::installed().currentAoIs().value_or(""), "B2");
  // A list that was applied clears the flag; the failing answers further down leave it set.
  EXPECT_FALSE(engine().updatingStaleAreasOfInterest());
}

// Long work says what it did: one line with the counts and the time taken.
TEST_F(LocationProcessorAreasTest, AStoreChangeLogsWhatItAddedChangedAndRemoved) {
  engine().updateCoreDataWithAOIs({area("KEEP", 1, 2, 3), area("MOVE", 1, 2, 3), area("GONE", 1, 2, 3)});
  // Capturing starts after the first store change, so that only the second one's line is looked
  // at.
  LogCapture log;
  // KEEP is identical and counts as nothing, MOVE differs in its radius (3 to 4), GONE is not
  // listed any more, and NEW1 and NEW2 are new. That makes four areas: two added, one changed, one
  // removed.
  engine().updateCoreDataWithAOIs(
      {area("KEEP", 1, 2, 3), area("MOVE", 1, 2, 4), area("NEW1", 5, 6, 7), area("NEW2", 5, 6, 7)});
  EXPECT_TRUE(log.contains("Areas of Interest stored: 4 areas (2 added, 1 changed, 1 removed) in 0.0 s."))
      << log.text();
}

TEST_F(LocationProcessorAreasTest, EmptyServerListDeletesEveryArea) {
  signIn();
  engine().updateCoreDataWithAOIs({area("A1", 1, 2, 3)});
  // An empty list is a valid answer and means there are no areas, unlike the failures in the next
  // test.
  auto result = refreshWith(makeJsonResponse(200, R"({"data":[]})"));
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->empty());
  EXPECT_TRUE(idsInTheFile().empty());
}

TEST_F(LocationProcessorAreasTest, FailedRefreshesKeepTheAreasAndTheRefreshFlag) {
  signIn();
  struct Case {
    platform::HttpResult answer;
    const char* line;
  };
  // The last case holds a complete element, but the text ends before the list is closed. The
  // element must not be stored, so nothing may be applied until the whole answer has proved
  // readable.
  const Case cases[] = {
      {makeJsonResponse(500, R"({"error":"down"})"), "Unable to fetch AoIs: "},
      {platform::TransportError{platform::TransportError::Kind::CannotConnect, "refused"}, "Unable to fetch AoIs: "},
      {makeJsonResponse(200, "not json"), "Failed to deserialize response for AoIs!"},
      {makeJsonResponse(200, "[1,2]"), "Failed to deserialize response for AoIs!"},
      {makeJsonResponse(200, R"({"data":{}})"), "Failed to deserialize response for AoIs!"},
      // A repeated key replaces the earlier value, list or not.
      {makeJsonResponse(200, R"({"data":[],"data":7})"), "Failed to deserialize response for AoIs!"},
      {makeJsonResponse(200, R"({"data":[)" + element("CUT", 1, 2, 3, "Cut")),
       "Failed to deserialize response for AoIs!"},
  };
  engine().updateCoreDataWithAOIs({area("A1", 1, 2, 3)});
  for (const auto& c : cases) {
    LogCapture log;
    auto result = refreshWith(c.answer);
    // The handler is called on failure too, with an empty list. That does not mean the areas are
    // gone: the store still has A1.
    ASSERT_TRUE(result) << c.line;
    EXPECT_TRUE(result->empty());
    EXPECT_TRUE(log.contains(c.line)) << c.line;
    EXPECT_EQ(storedIds(), std::vector<std::string>{"A1"});
    // The flag stays set, so the areas still count as stale after a failed refresh.
    EXPECT_TRUE(engine().updatingStaleAreasOfInterest());
  }
}

// The reasons of every kind of bad element: AreaDecodingTest.
TEST_F(LocationProcessorAreasTest, BadListElementsAreSkippedAndTheRestApplied) {
  signIn();
  LogCapture log;
  auto result = refreshWith(
      makeJsonResponse(200, R"({"data":[)" + element("GOOD", 1, 2, 3, "Good") + R"(,{"id":"NOGEO","name":"n"}]})"));
  ASSERT_TRUE(result);
  EXPECT_EQ(idsInTheFile(), std::vector<std::string>{"GOOD"});
  EXPECT_TRUE(log.contains("Skipping area of interest without its geometryValue"));
}

TEST_F(LocationProcessorAreasTest, AnAreaWithAnEmptyIdIsSkippedAndLogged) {
  signIn();
  {
    LogCapture log;
    auto result = refreshWith(makeJsonResponse(
        200, R"({"data":[)" + element("GOOD", 1, 2, 3, "Good") + "," + element("", 4, 5, 6, "Nameless") + "]}"));
    ASSERT_TRUE(result);
    EXPECT_EQ(idsInTheFile(), std::vector<std::string>{"GOOD"});
    EXPECT_TRUE(log.contains("Skipping area of interest with an empty id"));
  }
  {
    LogCapture log;
    // The second entry begins with a comma, so its id field is empty. GOOD is deleted here because
    // the push names only PUSHED.
    engine().updateAOIsWithPushData(std::string("PUSHED,circle,1,2,3|,circle,4,5,6"), {});
    EXPECT_EQ(idsInTheFile(), std::vector<std::string>{"PUSHED"});
    EXPECT_TRUE(log.contains("Skipping push area of interest with an empty id: ,circle,4,5,6"));
  }
  {
    // Only entries without an id: nothing readable, so nothing is deleted.
    LogCapture log;
    engine().updateAOIsWithPushData(std::string(",circle,4,5,6"), {});
    EXPECT_EQ(idsInTheFile(), std::vector<std::string>{"PUSHED"});
  }
  // Records handed to the store directly are held to the same rule.
  engine().updateCoreDataWithAOIs({area("", 1, 2, 3), area("KEPT", 1, 2, 3)});
  EXPECT_EQ(idsInTheFile(), std::vector<std::string>{"KEPT"});
}

// The other places a list may stand: AreaDecodingTest.
TEST_F(LocationProcessorAreasTest, OnlyTheTopLevelDataListIsRead) {
  signIn();
  // Two different ids show which of the two lists was read.
  const std::string x = element("X", 1, 2, 3, "x"), y = element("Y", 1, 2, 3, "y");
  auto result = refreshWith(makeJsonResponse(200, R"({"meta":{"data":[)" + x + R"(]},"data":[)" + y + "]}"));
  ASSERT_TRUE(result);
  EXPECT_EQ(idsInTheFile(), std::vector<std::string>{"Y"});
}

// A push entry has the id, the shape, longitude, latitude and radius, but no name. An area already
// stored keeps its name, a new one has none, and Z9 is deleted because no entry mentions it.
TEST_F(LocationProcessorAreasTest, PushEntriesUpdateTheStoreAndKeepStoredNames) {
  engine().updateCoreDataWithAOIs({area("A1", 1, 2, 3, "Lobby"), area("Z9", 1, 2, 3, "Gone")});
  std::optional<BackgroundFetchResult> result;
  // The second entry also shows that a leading plus sign is accepted in a number.
  engine().updateAOIsWithPushData(std::string("A1,circle,-93.1,44.9,250|N2,circle,+1.5,-2.25,7"),
                                  [&](BackgroundFetchResult r) { result = r; });
  EXPECT_EQ(result, BackgroundFetchResult::NewData);
  EXPECT_EQ(idsInTheFile(), (std::vector<std::string>{"A1", "N2"}));
  auto a1 = engine().fetchAOIById("A1");
  ASSERT_TRUE(a1);
  EXPECT_DOUBLE_EQ(a1->lat(), 44.9);
  EXPECT_DOUBLE_EQ(a1->lng(), -93.1);
  EXPECT_EQ(a1->radius(), 250);
  EXPECT_EQ(a1->name().value_or(""), "Lobby");
  auto n2 = engine().fetchAOIById("N2");
  ASSERT_TRUE(n2);
  EXPECT_FALSE(n2->name());
  EXPECT_DOUBLE_EQ(n2->lng(), 1.5);
  EXPECT_EQ(n2->radius(), 7);
  EXPECT_FALSE(engine().updatingStaleAreasOfInterest());
}

TEST_F(LocationProcessorAreasTest, BlankPushDeletesEverythingAndShutsPresenceDown) {
  // An empty text, one of white space only and an absent one are all taken as "no areas".
  for (const std::optional<std::string>& data :
       {std::optional<std::string>(""), std::optional<std::string>(" \t "), std::optional<std::string>()}) {
    // Every round has to start presence again, because the push of the round before shut it down.
    activate({area("A1", 44.9, -93.1, 250)});
    engine().didEnterRegion(*manager, manager->monitoredRegions().front());
    std::optional<BackgroundFetchResult> result;
    engine().updateAOIsWithPushData(data, [&](BackgroundFetchResult r) { result = r; });
    EXPECT_EQ(result, BackgroundFetchResult::NewData);
    EXPECT_TRUE(idsInTheFile().empty());
    EXPECT_TRUE(engine().currentlyInsideAoIs().empty());
    // The fallback "?" tells a stored empty string from a value that is missing; the empty string
    // is expected.
    EXPECT_EQ(AppPreferences::installed().currentAoIs().value_or("?"), "");
    EXPECT_FALSE(engine().isPresenceActive());
    EXPECT_TRUE(manager->monitoredRegions().empty());
  }
}

TEST_F(LocationProcessorAreasTest, PushWhilePresenceIsInactiveEnablesLocation) {
  // Granted before the push arrives, so that location can be switched on without asking the user.
  manager->status = platform::LocationAuthorizationStatus::AuthorizedAlways;
  engine().updateAOIsWithPushData(std::string("A1,circle,-93.1,44.9,250"), {});
  EXPECT_TRUE(engine().isPresenceActive());
  ASSERT_EQ(manager->monitoredRegions().size(), 1u);
  EXPECT_EQ(manager->monitoredRegions().front().identifier, "A1");
}

// The reasons of every kind of bad entry: AreaDecodingTest.
TEST_F(LocationProcessorAreasTest, BadPushEntriesAreSkippedAndTheRestApplied) {
  engine().updateCoreDataWithAOIs({area("KEEP", 1, 2, 3)});
  LogCapture log;
  std::optional<BackgroundFetchResult> result;
  // 2147483647 is the largest 32-bit signed integer and still a valid radius. SHORT has four
  // fields. One readable entry is enough for the push to replace the stored set, so KEEP goes.
  engine().updateAOIsWithPushData(std::string("GOOD,circle,1,2,2147483647|SHORT,circle,1,2"),
                                  [&](BackgroundFetchResult r) { result = r; });
  EXPECT_EQ(result, BackgroundFetchResult::NewData);
  EXPECT_EQ(idsInTheFile(), std::vector<std::string>{"GOOD"});
  EXPECT_TRUE(log.contains("Skipping push area of interest with fewer than five fields: SHORT,circle,1,2"));
}

TEST_F(LocationProcessorAreasTest, PushOfOnlyUnreadableEntriesLeavesTheStoreAlone) {
  engine().updateCoreDataWithAOIs({area("KEEP", 1, 2, 3)});
  std::optional<BackgroundFetchResult> result;
  // This text is not blank, so it does not mean "no areas". Without a readable entry there is
  // nothing to replace the store with, and KEEP stays.
  engine().updateAOIsWithPushData(std::string("junk|more junk"), [&](BackgroundFetchResult r) { result = r; });
  EXPECT_EQ(result, BackgroundFetchResult::NewData);
  EXPECT_EQ(idsInTheFile(), std::vector<std::string>{"KEEP"});
  // Even a push that changed nothing leaves the flag cleared.
  EXPECT_FALSE(engine().updatingStaleAreasOfInterest());
}

TEST_F(LocationProcessorAreasTest, WithoutAStoreNothingChanges) {
  // Taken away after the fixture has been set up. Writing logs a line, and reading gives an empty
  // result instead of failing.
  fake.env().objectStore = nullptr;
  LogCapture log;
  engine().updateCoreDataWithAOIs({area("A1", 1, 2, 3)});
  EXPECT_TRUE(log.contains("Unable to access persistent store when updating AOIs"));
  EXPECT_TRUE(engine().fetchCurrentAOIs().empty());
  EXPECT_FALSE(engine().fetchAOIById("A1"));
}

TEST_F(LocationProcessorAreasTest, APushReadsTheStoreOnce) {
  activate({area("A1", 44.9, -93.1, 250)});
  // Put around the store only after activate(), so that the counts cover the push alone.
  auto store = std::make_shared<CountingStore>(fake.env().objectStore);
  fake.env().objectStore = store;
  engine().updateAOIsWithPushData(std::string("A1,circle,-93.1,44.9,250|B2,circle,1,2,3"), {});
  // Applying the list and renewing the monitored regions must share one fetch; a second read for
  // the regions would make this 2.
  EXPECT_EQ(store->context.fetches, 1);
  EXPECT_EQ(store->context.saves, 1);
  std::vector<std::string> monitored;
  for (const auto& region : manager->monitoredRegions()) monitored.push_back(region.identifier);
  // The order in which regions are monitored does not matter here, so it is made fixed for the
  // comparison.
  std::sort(monitored.begin(), monitored.end());
  EXPECT_EQ(monitored, (std::vector<std::string>{"A1", "B2"}));
}

}  // namespace
}  // namespace klaxo::testing
