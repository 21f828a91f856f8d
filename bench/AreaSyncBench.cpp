// A full sync of the server's area list (parse, store in SQLite, rebuild of
// the monitored regions) against what it cannot beat: parsing the same JSON
// with nlohmann and inserting the same rows with one prepared statement in
// one transaction. Both write a real SQLite file with the same durability.
#include <benchmark/benchmark.h>

#include <random>

#include "Klaxo/LocationProcessor.h"
#include "pembra/Rest/OAuth2Utils.h"
#include "platform/ObjectStore.h"
#include "platform/fake/FakeEnv.h"
#include "platform/fake/ScriptedHttpClient.h"
#include "platform/linux/Sqlite.h"
#include "platform/sim/SoftwareLocationManager.h"
#include "preferences/AppPreferences.h"

namespace {

using namespace klaxo;

std::string areaList(std::size_t count) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> latitude(44.0, 46.0), longitude(-94.0, -92.0), radius(50, 2000);
  nlohmann::json data = nlohmann::json::array();
  for (std::size_t i = 0; i < count; ++i) {
    data.push_back({{"id", "area-" + std::to_string(i)},
                    {"name", "Area " + std::to_string(i)},
                    {"geometryValue",
                     {{"geometry", {{"type", "Point"}, {"coordinates", {longitude(random), latitude(random)}}}},
                      {"properties", {{"radiusInM", static_cast<int>(radius(random))}}}}}});
  }
  return nlohmann::json{{"data", data}}.dump();
}

void BM_FullAreaSync(benchmark::State& state) {
  auto body = areaList(static_cast<std::size_t>(state.range(0)));
  platform::fake::FakeEnv fake;
  auto http = std::make_shared<platform::fake::ScriptedHttpClient>();
  http->setHandler([&body](const platform::HttpRequest&) { return platform::fake::makeJsonResponse(200, body); });
  fake.env().httpClient = http;
  fake.env().application = std::make_shared<platform::BasicApplication>();
  platform::sim::SoftwareLocationSettings settings;
  settings.authorizationStatus = platform::LocationAuthorizationStatus::AuthorizedAlways;
  auto manager = std::make_shared<platform::sim::SoftwareLocationManager>(fake.env().scheduler->mainQueue(), settings);
  fake.env().locationManagerFactory = [manager] { return manager; };
  fake.env().objectStore->addSQLiteStore(fake.dataDirectory() / "Documents" / "KlaxoMobile.sqlite");
  AppPreferences::setUserId(std::string("user-1"));
  OAuth2Utils::setAuthorization(OAuth2Utils::authToKeychain("a", "r", 4102444800000, std::nullopt));
  auto engine = LocationProcessor::sharedInstance();
  engine->setIsPresenceActive(true);

  for (auto _ : state) {
    state.PauseTiming();
    fake.env().objectStore->resetPersistentStores();
    for (const auto& region : manager->monitoredRegions()) manager->stopMonitoringForRegion(region);
    fake.runUntilIdle();
    std::size_t stored = 0;
    state.ResumeTiming();
    engine->updateAOIsWithCompletionHandler([&stored](std::vector<AOI> aois) { stored = aois.size(); });
    fake.runUntilIdle();
    if (stored != static_cast<std::size_t>(state.range(0))) state.SkipWithError("not every area was stored");
  }
  state.counters["regions"] = static_cast<double>(manager->monitoredRegions().size());
  LocationProcessor::resetSharedInstanceForTesting();
  OAuth2Utils::resetSharedInstanceForTesting();
}
BENCHMARK(BM_FullAreaSync)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RawParseAndBulkInsert(benchmark::State& state) {
  auto body = areaList(static_cast<std::size_t>(state.range(0)));
  platform::fake::TemporaryDirectory directory;
  auto path = directory.path() / "raw.sqlite";
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(path);
    auto database = platform::linux_adapter::SqliteDatabase::open(path);
    database.execute("PRAGMA journal_mode=WAL");
    database.execute("PRAGMA synchronous=FULL");
    database.execute(
        R"(CREATE TABLE "AOI" ("pk" INTEGER PRIMARY KEY, "id" TEXT, "lat" REAL, "lng" REAL, "name" TEXT, "radius" INTEGER, "updatedAt" REAL))");
    database.execute(R"(CREATE INDEX "AOI_id" ON "AOI" ("id"))");
    state.ResumeTiming();
    auto document = nlohmann::json::parse(body);
    platform::linux_adapter::SqliteTransaction transaction(database);
    auto insert =
        database.prepare(R"(INSERT INTO "AOI" ("id", "lat", "lng", "name", "radius") VALUES (?, ?, ?, ?, ?))");
    for (const auto& element : document["data"]) {
      const auto& coordinates = element["geometryValue"]["geometry"]["coordinates"];
      insert.bind(1, element["id"]);
      insert.bind(2, coordinates[1]);
      insert.bind(3, coordinates[0]);
      insert.bind(4, element["name"]);
      insert.bind(5, element["geometryValue"]["properties"]["radiusInM"]);
      insert.step();
      insert.reset();
    }
    if (transaction.commit()) state.SkipWithError("commit failed");
  }
}
BENCHMARK(BM_RawParseAndBulkInsert)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
