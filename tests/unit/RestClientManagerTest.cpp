/*
 * Sets up the shared REST client from preferences and environment, then checks what it was given:
 * base URL, store, response descriptors, request mapping, date transformers and headers. Responses
 * are not fetched; tests hand a status and a JSON body to the client's mapping, which picks the
 * first matching descriptor and builds records or an error. The shared client is global state, so
 * the fixture clears it after each test. The coordinate and date formatter tests need no client
 * and drive mappings and transformer chains directly.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "LogCapture.h"
#include "env/FakeEnv.h"
#include "pembra/Rest/Mapping/ArrayElementTransformer.h"
#include "pembra/Rest/Mapping/CompoundValueTransformer.h"
#include "pembra/Rest/Mapping/ISO8601DateFormatter.h"
#include "pembra/Rest/Mapping/ISO8601TimestampTransformer.h"
#include "pembra/Rest/Mapping/ObjectMapper.h"
#include "pembra/Rest/RestClient.h"
#include "pembra/Rest/RestClientManager.h"
#include "platform/ObjectStore.h"
#include "platform/logging/Logging.h"
#include "preferences/AppPreferences.h"
#include "records/KlaxoMobileModel.h"

namespace klaxo {
namespace {

using nlohmann::json;

// Records where the store is added and answers that it cannot be opened.
class UnopenableObjectStore : public platform::ObjectStore {
 public:
  const platform::DataModel& model() const override { return klaxoMobileModel(); }
  std::optional<Error> addSQLiteStore(const std::filesystem::path& path) override {
    // The attempt is recorded before the failure is returned, so a test can tell whether anyone
    // tried to open the store.
    addedPaths.push_back(path);
    return Error{.description = "file is not a database"};
  }
  // A reference has to be returned and there is no context to refer to, so any use of it ends the
  // test program.
  platform::ObjectContext& mainContext() override { std::abort(); }
  std::optional<Error> resetPersistentStores() override { return std::nullopt; }

  std::vector<std::filesystem::path> addedPaths;
};

// Each test starts without a shared client and has to call setUp() before anything that uses one.
class RestClientManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.env().objectStore = nullptr;
    // The set-up reads the address from the preferences, so this must be stored before setUp()
    // runs.
    AppPreferences::installed().setApiUrl("https://klaxo.example/api");
  }
  void TearDown() override { RestClient::setShared(nullptr); }

  // Not the gtest hook SetUp() but the call that installs the client. The returned reference may
  // be used only while that client stays the shared one; another setUp() or TearDown ends that.
  RestClient& setUp() {
    RestClientManager::setupRestClient(fake.env());
    auto client = RestClient::shared();
    EXPECT_NE(client, nullptr);
    return *client;
  }

  // Maps a made-up response as if it had come from the server. It dereferences the shared client,
  // so setUp() has to run first.
  ResponseMappingResult map(HttpMethod method, const std::string& path, int status, json body) {
    auto& client = *RestClient::shared();
    return client.mapResponse({method, client.urlForPath(path), status, std::move(body)});
  }

  platform::fake::FakeEnv fake;
};

TEST_F(RestClientManagerTest, BaseUrlAppendsTheVersionSegmentWithoutTrimming) {
  struct Case {
    const char* apiUrl;
    const char* baseUrl;
  };
  // "/v1/" is simply appended, so an address that already ends in a slash gets two: "api/" becomes
  // "api//v1/".
  const Case cases[] = {
      {"https://klaxo.example/api", "https://klaxo.example/api/v1/"},
      {"https://klaxo.example/api/", "https://klaxo.example/api//v1/"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/v1/"},
  };
  for (const auto& c : cases) {
    AppPreferences::installed().setApiUrl(c.apiUrl);
    EXPECT_EQ(RestClientManager::baseUrlForApiUrl(c.apiUrl), c.baseUrl);
    // Setting up again must pick up the address just stored, not keep the client of the previous
    // row.
    EXPECT_EQ(setUp().baseUrl(), c.baseUrl);
  }
}

TEST_F(RestClientManagerTest, RelativePathsResolveBelowTheBaseUrl) {
  auto& client = setUp();
  EXPECT_EQ(client.urlForPath("users/7/devices"), "https://klaxo.example/api/v1/users/7/devices");
  EXPECT_EQ(client.urlForPath("areas-of-interest?start=20"), "https://klaxo.example/api/v1/areas-of-interest?start=20");
}

TEST_F(RestClientManagerTest, SetUpLogsItsBeginningAndEnd) {
  testing::LogCapture log;
  // With no client yet, the lines found below can only come from the set-up that follows. The
  // capture has to exist before it.
  EXPECT_EQ(RestClient::shared(), nullptr);
  setUp();
  const std::string text = log.text();
  const auto begins = text.find("Setting up REST client.");
  const auto ends = text.find("REST client set up.");
  ASSERT_NE(begins, std::string::npos);
  ASSERT_NE(ends, std::string::npos);
  EXPECT_LT(begins, ends);
}

// The application opens its store at launch; the mapping layer only keeps it.
TEST_F(RestClientManagerTest, ClientKeepsTheStoreWithoutOpeningIt) {
  auto store = std::make_shared<UnopenableObjectStore>();
  fake.env().objectStore = store;
  auto& client = setUp();
  // Had the set-up tried to open the store, the path would be listed here and the store's error
  // returned.
  EXPECT_TRUE(store->addedPaths.empty());
  EXPECT_EQ(client.objectStore(), store);
  EXPECT_EQ(client.responseDescriptors().size(), 7u);
}

TEST_F(RestClientManagerTest, DescriptorsAreRegisteredInOrder) {
  struct Expected {
    HttpMethods methods;
    std::optional<std::string> pathPattern;
    std::optional<std::string> keyPath;
    int firstStatus;
    int lastStatus;
    RecordClass objectClass;
  };
  // Order is part of the contract because the first match wins. The error descriptor comes first,
  // with any method and no path pattern, but its range 400 to 499 does not overlap the 200 to 299
  // of the others, so it takes nothing from them.
  const Expected expected[] = {
      {HttpMethods::any(), std::nullopt, "error", 400, 499, RecordClass::ErrorMessage},
      {HttpMethod::GET, "users/:userId/devices", "data", 200, 299, RecordClass::UserDevice},
      {HttpMethod::POST, "users/:userId/devices", std::nullopt, 200, 299, RecordClass::UserDevice},
      {HttpMethod::DELETE, "users/:userId/devices/:id", std::nullopt, 200, 299, RecordClass::UserDevice},
      {HttpMethod::GET, "areas-of-interest", std::nullopt, 200, 299, RecordClass::PagedResult},
      {HttpMethod::GET, "session", std::nullopt, 200, 299, RecordClass::TransientSession},
      {HttpMethod::GET, "users/:userId/domains", std::nullopt, 200, 299, RecordClass::PagedResult},
  };
  const auto& descriptors = setUp().responseDescriptors();
  // Fatal, because the loop indexes the expected rows by the client's own count.
  ASSERT_EQ(descriptors.size(), std::size(expected));
  for (std::size_t i = 0; i < descriptors.size(); ++i) {
    SCOPED_TRACE(i + 1);
    const auto& descriptor = *descriptors[i];
    EXPECT_EQ(descriptor.methods(), expected[i].methods);
    EXPECT_EQ(descriptor.pathPattern(), expected[i].pathPattern);
    EXPECT_EQ(descriptor.keyPath(), expected[i].keyPath);
    EXPECT_EQ(descriptor.statusCodes().first, expected[i].firstStatus);
    EXPECT_EQ(descriptor.statusCodes().last, expected[i].lastStatus);
    EXPECT_EQ(descriptor.mapping().objectClass(), expected[i].objectClass);
  }
}

TEST_F(RestClientManagerTest, DeviceListMapsTheArrayUnderData) {
  setUp();
  // Only the array under "data" is mapped; "partial" beside it and the unknown "ignored" inside a
  // device are passed over. The second device has an id alone and keeps absent texts and a false
  // flag for the rest.
  const auto result = map(HttpMethod::GET, "users/7/devices", 200,
                          {{"data",
                            {{{"id", "d1"},
                              {"name", "Mac"},
                              {"type", "apns-desktop"},
                              {"deviceIdentifier", "tok"},
                              {"disabled", true},
                              {"ignored", 1}},
                             {{"id", "d2"}}}},
                           {"partial", false}});
  EXPECT_FALSE(result.error);
  ASSERT_EQ(result.records.size(), 2u);
  const auto& first = *std::get<std::shared_ptr<UserDevice>>(result.records[0]);
  EXPECT_EQ(first.description(), "id=d1, name=Mac, disabled=1, type=apns-desktop, deviceIdentifier=tok");
  EXPECT_EQ(std::get<std::shared_ptr<UserDevice>>(result.records[1])->description(),
            "id=d2, name=(null), disabled=0, type=(null), deviceIdentifier=(null)");
}

TEST_F(RestClientManagerTest, DeviceWritesMapTheWholeBodyAsOneDevice) {
  setUp();
  for (auto [method, path] :
       {std::pair{HttpMethod::POST, "users/7/devices"}, std::pair{HttpMethod::DELETE, "users/7/devices/d1"}}) {
    // 201 lies within 200 to 299. These descriptors have no key path, so the body itself is the
    // device.
    const auto result = map(method, path, 201, {{"id", "d1"}, {"deviceIdentifier", "tok"}});
    EXPECT_FALSE(result.error) << path;
    ASSERT_EQ(result.records.size(), 1u) << path;
    EXPECT_EQ(std::get<std::shared_ptr<UserDevice>>(result.records[0])->id, "d1");
  }
}

TEST_F(RestClientManagerTest, ResponsesMatchTheFirstDescriptorByMethodPathAndStatus) {
  setUp();
  struct Case {
    HttpMethod method;
    const char* path;
    int status;
    int descriptor;  // 1-based registration position, 0 for none
  };
  // The rows probe both ends of the ranges: 299 still matches, 300 and 399 fall between the two,
  // and 499 is the last error status. No descriptor takes PUT, so a PUT matches only as an error.
  // A success from another host matches nothing even when its path ends like a known one, while a
  // 403 from there matches the error descriptor, which asks for no path. A query string does not
  // disturb the path match.
  const Case cases[] = {
      {HttpMethod::GET, "users/7/devices", 200, 2},
      {HttpMethod::GET, "users/7/devices", 299, 2},
      {HttpMethod::GET, "users/7/devices", 300, 0},
      {HttpMethod::GET, "users/7/devices", 399, 0},
      {HttpMethod::GET, "users/7/devices", 400, 1},
      {HttpMethod::GET, "users/7/devices", 499, 1},
      {HttpMethod::GET, "users/7/devices", 500, 0},
      {HttpMethod::PUT, "users/7/devices/d1", 200, 0},
      {HttpMethod::PUT, "users/7/devices/d1", 409, 1},
      {HttpMethod::GET, "users/7/devices/d1", 200, 0},
      {HttpMethod::GET, "users//devices", 200, 0},
      {HttpMethod::DELETE, "users/7/devices/d1", 204, 4},
      {HttpMethod::GET, "areas-of-interest?start=20", 200, 5},
      {HttpMethod::GET, "session", 200, 6},
      {HttpMethod::GET, "users/7/domains", 200, 7},
      {HttpMethod::GET, "https://elsewhere.example/api/v1/session", 200, 0},
      {HttpMethod::OPTIONS, "https://elsewhere.example/x", 403, 1},
  };
  const auto& client = *RestClient::shared();
  for (const auto& c : cases) {
    const auto found = client.responseDescriptorMatching(c.method, client.urlForPath(c.path), c.status);
    // Positions count from 1 while the vector counts from 0. The client must return the registered
    // descriptor itself, so pointers are compared.
    const auto expected = c.descriptor == 0 ? nullptr : client.responseDescriptors()[c.descriptor - 1];
    EXPECT_EQ(found, expected) << c.path << " " << c.status;
  }
}

TEST_F(RestClientManagerTest, ClientErrorsAreDescribedByTheServersErrorText) {
  setUp();
  struct Case {
    int status;
    json body;
    const char* description;
    std::size_t records;
  };
  // An array of texts yields one record per element, and the description joins them with a comma
  // and a space. A missing or null "error" leaves the general text with the status. At 500 the
  // body's text goes unused, because the error descriptor ends at 499.
  const Case cases[] = {
      {404, {{"error", "The event has ended"}}, "The event has ended", 1},
      {422, {{"error", {"first", "second"}}}, "first, second", 2},
      {404, {{"message", "not for us"}}, "The server answered with status 404.", 0},
      {404, {{"error", nullptr}}, "The server answered with status 404.", 0},
      {500, {{"error", "boom"}}, "The server answered with status 500.", 0},
  };
  for (const auto& c : cases) {
    const auto result = map(HttpMethod::POST, "tracking-events/e1/activities", c.status, c.body);
    ASSERT_TRUE(result.error) << c.body;
    EXPECT_EQ(result.error->domain, ErrorDomain::Mapping);
    // Domain and code are the same whether or not the server sent a text, so callers cannot tell
    // those cases apart by code.
    EXPECT_EQ(result.error->code, ErrorCode::MappingErrorUnsuccessfulStatus);
    EXPECT_EQ(result.error->description, c.description) << c.body;
    EXPECT_EQ(result.records.size(), c.records) << c.body;
  }
}

TEST_F(RestClientManagerTest, SuccessWithoutAMatchingDescriptorIsAFailure) {
  setUp();
  const auto result = map(HttpMethod::PUT, "users/7/devices/d1", 200, {{"id", "d1"}});
  ASSERT_TRUE(result.error);
  // The status itself was fine, which is why this is another code than the one for an unsuccessful
  // status.
  EXPECT_EQ(result.error->code, ErrorCode::MappingErrorNoMatchingDescriptor);
  EXPECT_TRUE(result.records.empty());
}

TEST_F(RestClientManagerTest, PagesMapTheirDataWithTheListsMapping) {
  setUp();
  const auto areas = map(HttpMethod::GET, "areas-of-interest", 200,
                         {{"data", {{{"id", "a1"}, {"name", "Depot"}}, {{"id", "a2"}}}},
                          {"next", nullptr},
                          {"total", 2},
                          {"partial", false}});
  // The page is the single record; its elements sit inside it and are reached through the typed
  // views.
  ASSERT_EQ(areas.records.size(), 1u);
  const auto& lastPage = *std::get<std::shared_ptr<PagedResult>>(areas.records[0]);
  // A JSON null for "next" leaves the field absent, just as a missing key would.
  EXPECT_FALSE(lastPage.next);
  EXPECT_FALSE(lastPage.partial);
  EXPECT_EQ(lastPage.total, 2u);
  ASSERT_EQ(lastPage.areasOfInterest().size(), 2u);
  EXPECT_EQ(lastPage.areasOfInterest()[0]->description(), "Depot");

  const auto domains = map(HttpMethod::GET, "users/7/domains", 200,
                           {{"data", {{{"id", "dom1"}, {"name", "North"}, {"namePath", "Org/North"}}}},
                            {"next", "c2"},
                            {"previous", "c0"},
                            {"partial", true}});
  const auto& page = *std::get<std::shared_ptr<PagedResult>>(domains.records[0]);
  EXPECT_EQ(page.next, "c2");
  EXPECT_EQ(page.previous, "c0");
  EXPECT_TRUE(page.partial);
  ASSERT_EQ(page.domains().size(), 1u);
  EXPECT_EQ(page.domains()[0]->namePath, "Org/North");
  // Both lists map to the same page class. The descriptor that matched decides what the elements
  // become, so a page of domains has no areas in it.
  EXPECT_TRUE(page.areasOfInterest().empty());
}

TEST_F(RestClientManagerTest, SessionMapsItsDomain) {
  setUp();
  const auto result = map(HttpMethod::GET, "session", 200,
                          {{"userId", "u1"},
                           {"name", "Ann"},
                           {"email", "ann@example.com"},
                           {"isOstra", true},
                           {"domain", {{"id", "dom1"}, {"name", "North"}}}});
  ASSERT_EQ(result.records.size(), 1u);
  const auto& session = *std::get<std::shared_ptr<TransientSession>>(result.records[0]);
  EXPECT_EQ(session.userId, "u1");
  EXPECT_EQ(session.email, "ann@example.com");
  EXPECT_TRUE(session.isOstra);
  // The body has no such key, so the flag keeps its false default.
  EXPECT_FALSE(session.isDomainsEnabled);
  ASSERT_NE(session.domain, nullptr);
  EXPECT_EQ(session.domain->id, "dom1");
}

TEST_F(RestClientManagerTest, DevicesAreSentWithTypeAndTokenOnly) {
  auto& client = setUp();
  auto device = std::make_shared<UserDevice>(UserDevice{"d1", "Mac", "apns-desktop", "tok", true});
  for (auto method : {HttpMethod::POST, HttpMethod::PUT, HttpMethod::DELETE}) {
    // The id, the name and the disabled flag stay out of the body for all three methods, although
    // the device has them set.
    EXPECT_EQ(client.requestParameters(device, method), (json{{"type", "apns-desktop"}, {"deviceIdentifier", "tok"}}));
  }
  auto withoutToken = std::make_shared<UserDevice>(UserDevice{"d1", "Mac", "apns-desktop", std::nullopt, false});
  // An absent token is sent as an explicit null and not left out.
  EXPECT_EQ(client.requestParameters(withoutToken, HttpMethod::PUT),
            (json{{"type", "apns-desktop"}, {"deviceIdentifier", nullptr}}));
  // No request mapping covers areas, so there are no parameters at all, which differs from an
  // empty object.
  EXPECT_FALSE(client.requestParameters(std::make_shared<TransientAOI>(), HttpMethod::POST));
}

TEST_F(RestClientManagerTest, DateChainReadsTheServersTimestampsAfterSetUp) {
  auto& client = setUp();
  ASSERT_FALSE(client.valueTransformer().valueTransformers().empty());
  // The first transformer that accepts a conversion can decide it, so the position in the chain
  // matters and not mere presence.
  EXPECT_NE(dynamic_cast<const ISO8601TimestampTransformer*>(client.valueTransformer().valueTransformers()[0].get()),
            nullptr);
  ObjectMapping area(RecordClass::TransientAOI);
  area.addAttributeMappingsFromArray({"id", "updatedAt"});
  const auto outcome =
      ObjectMapper(client.valueTransformer()).map(area, {{"id", "a1"}, {"updatedAt", "2024-03-05 14:07:09.5"}});
  ASSERT_EQ(outcome.records.size(), 1u);
  const auto& updatedAt = std::get<std::shared_ptr<TransientAOI>>(outcome.records[0])->updatedAt;
  ASSERT_TRUE(updatedAt);
  // The input names no zone and is read as UTC; its fraction .5 comes back as three digits, .500.
  EXPECT_EQ(ISO8601TimestampTransformer::format(*updatedAt), "2024-03-05T14:07:09.500Z");
}

TEST_F(RestClientManagerTest, DomainHeaderIsSetOnTheSharedClient) {
  RestClientManager::updateDomain("dom1");  // before set-up: nothing to set
  auto& client = setUp();
  // The update made before the set-up is dropped, not kept for the client that comes later.
  EXPECT_FALSE(client.defaultHeader("X-Tarvel-Domain"));
  RestClientManager::updateDomain("dom1");
  EXPECT_EQ(client.defaultHeader("X-Tarvel-Domain"), "dom1");
  RestClientManager::updateDomain("dom2");
  // Comparing the whole map shows that the second domain replaced the first and that no other
  // default header is set.
  EXPECT_EQ(client.defaultHeaders(), (std::map<std::string, std::string>{{"X-Tarvel-Domain", "dom2"}}));
}

TEST_F(RestClientManagerTest, CoordinateMappingPicksOneElementOfTheGeometry) {
  // GeoJSON positions put the longitude first, so index 0 is the longitude and index 1 the
  // latitude.
  const auto longitude = RestClientManager::buildCoordinateMapping("lng", 0);
  EXPECT_EQ(longitude.sourceKeyPath, "geometryValue.geometry.coordinates");
  EXPECT_EQ(longitude.destinationKeyPath, "lng");

  ObjectMapping area(RecordClass::TransientAOI);
  area.addAttributeMappingsFromArray({"id"});
  area.addAttributeMapping(longitude);
  area.addAttributeMapping(RestClientManager::buildCoordinateMapping("lat", 1));
  // The null means that this attribute brings no transformer of its own, unlike the two
  // coordinates.
  area.addAttributeMapping({"geometryValue.properties.radiusInM", "radius", nullptr});
  const auto chain = CompoundValueTransformer::makeDefault();
  const json document = {{"id", "a1"},
                         {"geometryValue",
                          {{"geometry", {{"type", "Point"}, {"coordinates", {151.2093, -33.865143}}}},
                           {"properties", {{"radiusInM", 250.9}}}}}};
  const auto outcome = ObjectMapper(chain).map(area, document);
  EXPECT_TRUE(outcome.errors.empty());
  const auto& mapped = *std::get<std::shared_ptr<TransientAOI>>(outcome.records.at(0));
  EXPECT_DOUBLE_EQ(mapped.lng, 151.2093);
  EXPECT_DOUBLE_EQ(mapped.lat, -33.865143);
  // 250.9 is cut to 250 and not rounded to 251.
  EXPECT_EQ(mapped.radius, 250);
}

TEST_F(RestClientManagerTest, CoordinateTransformerRefusesOtherInputsAndOutputs) {
  const auto mapping = RestClientManager::buildCoordinateMapping("lat", 1);
  // This refers into the mapping, which therefore has to stay alive for the whole test.
  const auto& transformer = *mapping.valueTransformer;
  struct Case {
    json input;
    ValueClass outputClass;
    long code;
    const char* description;
  };
  // 3000 stands for a wrong input and 3001 for a wrong output class. The messages name Foundation
  // classes for the JSON types: an object is an NSDictionary and a text an NSString. The text
  // "1,2" is refused although it looks like a pair, since it is not taken apart.
  const Case cases[] = {
      {json::object(), ValueClass::Number, 3000,
       "Expected an `inputValue` of type `NSArray`, but got a `NSDictionary`."},
      {json("1,2"), ValueClass::Number, 3000, "Expected an `inputValue` of type `NSArray`, but got a `NSString`."},
      {json::array({1, 2}), ValueClass::String, 3001,
       "Expected an `outputValueClass` of type `NSNumber`, but got a `NSString`."},
  };
  for (const auto& c : cases) {
    const auto result = transformer.transform(c.input, c.outputClass);
    ASSERT_TRUE(result.error) << c.input;
    EXPECT_EQ(result.error->domain, ErrorDomain::ValueTransformer);
    EXPECT_EQ(result.error->code, c.code);
    EXPECT_EQ(result.error->description, c.description);
  }
  // Too short a geometry gives nothing to assign rather than a failure.
  const auto shortArray = transformer.transform(json::array({1}), ValueClass::Number);
  // The result can thus hold neither an error nor a value, and a caller has to check for both.
  EXPECT_FALSE(shortArray.error);
  EXPECT_FALSE(shortArray.value);
}

TEST_F(RestClientManagerTest, CoordinateErrorsLeaveThePropertyAndMapTheRest) {
  ObjectMapping area(RecordClass::TransientAOI);
  area.addAttributeMappingsFromArray({"id"});
  // The property "name" is a text, so the transformer is asked for a text output and refuses with
  // 3001.
  area.addAttributeMapping(RestClientManager::buildCoordinateMapping("name", 0));
  const auto chain = CompoundValueTransformer::makeDefault();
  const auto outcome =
      ObjectMapper(chain).map(area, {{"id", "a1"}, {"geometryValue", {{"geometry", {{"coordinates", {1, 2}}}}}}});
  ASSERT_EQ(outcome.errors.size(), 1u);
  EXPECT_EQ(outcome.errors[0].code, 3001);
  // The failure is reported beside the record and does not discard it: the id is mapped and the
  // name stays absent.
  const auto& mapped = *std::get<std::shared_ptr<TransientAOI>>(outcome.records.at(0));
  EXPECT_EQ(mapped.id, "a1");
  EXPECT_FALSE(mapped.name);
}

// A text-to-date transformer that is not an ISO 8601 formatter.
class DayOfEpochTransformer : public ValueTransformer {
 public:
  // It claims the same conversion as the ISO 8601 formatters, so a removal that went by capability
  // and not by type would take it out too.
  bool validatesTransformation(ValueClass from, ValueClass to) const override {
    return from == ValueClass::String && to == ValueClass::Date;
  }
  // The result is the same default date for every input, so the final check would fail if the
  // chain asked this one first.
  TransformResult transform(const Value&, ValueClass) const override { return TransformResult::success(Date{}); }
};

// This needs no fixture, and gtest does not allow TEST and TEST_F to share a suite name, hence the
// separate one.
TEST(RestClientManagerDateFormattersTest, TimestampTransformerComesFirstAndIsoFormattersGo) {
  auto chain = CompoundValueTransformer::makeDefault();
  auto other = std::make_shared<DayOfEpochTransformer>();
  chain.addValueTransformer(other);
  chain.addValueTransformer(std::make_shared<ISO8601DateFormatter>());
  // The platform formatter refuses the fractions and zones the server sends.
  EXPECT_FALSE(ISO8601DateFormatter::parse("2024-03-05 14:07:09.5+01"));

  RestClientManager::replaceDateFormatters(chain);

  const auto& members = chain.valueTransformers();
  // Two members remain, so nothing from the default chain survives the replacement, and neither
  // does the formatter added above.
  ASSERT_EQ(members.size(), 2u);
  EXPECT_NE(dynamic_cast<const ISO8601TimestampTransformer*>(members[0].get()), nullptr);
  EXPECT_EQ(members[1], other);
  const auto result = chain.transform(nlohmann::json("2024-03-05 14:07:09.5+01"), ValueClass::Date);
  ASSERT_TRUE(result.value);
  // 14:07:09.5 at one hour ahead of UTC is 13:07:09.500 in UTC.
  EXPECT_EQ(ISO8601TimestampTransformer::format(std::get<Date>(*result.value)), "2024-03-05T13:07:09.500Z");
}

}  // namespace
}  // namespace klaxo
