// A full sync of the server's area list (parse, store in SQLite, rebuild of
// the monitored regions) against a plain baseline: parsing the same JSON
// with nlohmann and inserting the same rows with one prepared statement in
// one transaction. Both write a real SQLite file with the same durability.
// Each iteration runs both, one after the other, so that a machine whose
// speed drifts during the run affects both sides of the ratio alike.
// Also here: the status of the synced areas, as `klaxo ctl status` builds it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <set>
#include <utility>

#include "Klaxo/LocationProcessor.h"
#include "env/FakeEnv.h"
#include "pembra/Rest/OAuth/OAuth2Utils.h"
#include "pembra/SharedEngine.h"
#include "platform/ObjectStore.h"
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

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The engine with the software location manager, a real SQLite store and a
// server that answers the area list; sync() times one full sync from an
// empty store and no monitored region.
class SyncRig {
 public:
  explicit SyncRig(std::string body) : body_(std::move(body)) {
    auto http = std::make_shared<platform::fake::ScriptedHttpClient>();
    http->setHandler([this](const platform::HttpRequest&) { return platform::fake::makeJsonResponse(200, body_); });
    fake_.env().httpClient = http;
    fake_.env().application = std::make_shared<platform::BasicApplication>();
    platform::sim::SoftwareLocationSettings settings;
    settings.authorizationStatus = platform::LocationAuthorizationStatus::AuthorizedAlways;
    manager_ = std::make_shared<platform::sim::SoftwareLocationManager>(fake_.env().scheduler->mainQueue(), settings);
    fake_.env().locationManagerFactory = [manager = manager_] { return manager; };
    fake_.env().objectStore->addSQLiteStore(fake_.dataDirectory() / "Documents" / "KlaxoMobile.sqlite");
    AppPreferences::installed().setUserId(std::string("user-1"));
    OAuth2Utils::setAuthorization(OAuth2Utils::authToKeychain("a", "r", 4102444800000, std::nullopt));
    engine_ = SharedEngine::get();
    engine_->setIsPresenceActive(true);
  }
  ~SyncRig() {
    engine_.reset();
    SharedEngine::set(nullptr);
    OAuth2Utils::resetSharedInstanceForTesting();
  }
  SyncRig(const SyncRig&) = delete;
  SyncRig& operator=(const SyncRig&) = delete;

  // Seconds for one sync; none when not every area was stored.
  std::optional<double> sync() {
    fake_.env().objectStore->resetPersistentStores();
    for (const auto& region : manager_->monitoredRegions()) manager_->stopMonitoringForRegion(region);
    fake_.runUntilIdle();
    std::size_t stored = 0;
    const auto start = Clock::now();
    engine_->updateAOIsWithCompletionHandler([&stored](std::vector<AOI> aois) { stored = aois.size(); });
    fake_.runUntilIdle();
    const double seconds = secondsSince(start);
    if (stored != expected()) return std::nullopt;
    return seconds;
  }
  std::size_t monitoredRegions() const { return manager_->monitoredRegions().size(); }

  // After a sync: the device reports being inside every hundredth area.
  void reportInsideEveryHundredthArea() {
    std::set<std::string> inside;
    const auto areas = expected();
    for (std::size_t i = 0; i < areas; i += 100) inside.insert("area-" + std::to_string(i));
    engine_->setLastPresenceUpdateIncludedAoIs(inside);
    std::string cached;
    for (const auto& id : inside) cached += (cached.empty() ? "" : ",") + id;
    AppPreferences::installed().setCurrentAoIs(cached);
  }
  // What `klaxo ctl status` builds that grows with the areas: the engine's
  // summary and the location manager's status, as text. The seconds of each.
  std::pair<double, double> status(std::size_t& bytes) {
    auto start = Clock::now();
    const auto summary = engine_->buildDeveloperPresenceSummary();
    const double summarySeconds = secondsSince(start);
    start = Clock::now();
    const auto location = manager_->statusSummary().dump();
    bytes = summary.size() + location.size();
    return {summarySeconds, secondsSince(start)};
  }

 private:
  std::size_t expected() const { return nlohmann::json::parse(body_)["data"].size(); }

  std::string body_;
  platform::fake::FakeEnv fake_;
  std::shared_ptr<platform::sim::SoftwareLocationManager> manager_;
  std::shared_ptr<LocationProcessor> engine_;
};

// Seconds to parse body and insert its rows into a fresh file at path.
double rawParseAndBulkInsert(const std::string& body, const std::filesystem::path& path) {
  std::filesystem::remove(path);
  std::filesystem::remove(path.string() + "-wal");
  std::filesystem::remove(path.string() + "-shm");
  auto database = platform::linux_adapter::SqliteDatabase::open(path);
  database.execute("PRAGMA journal_mode=WAL");
  database.execute("PRAGMA synchronous=FULL");
  database.execute(
      R"(CREATE TABLE "AOI" ("pk" INTEGER PRIMARY KEY, "id" TEXT, "lat" REAL, "lng" REAL, "name" TEXT, "radius" INTEGER, "updatedAt" REAL))");
  database.execute(R"(CREATE INDEX "AOI_id" ON "AOI" ("id"))");
  const auto start = Clock::now();
  {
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
    if (transaction.commit()) return -1;
  }
  return secondsSince(start);
}

// The reported time is the full sync's; "raw_ms" is the baseline's mean and
// "full/raw" the ratio of the two totals.
void BM_FullSyncAgainstRaw(benchmark::State& state) {
  const auto body = areaList(static_cast<std::size_t>(state.range(0)));
  SyncRig rig(body);
  platform::fake::TemporaryDirectory directory;
  double rawTotal = 0, fullTotal = 0;
  for (auto _ : state) {
    const double raw = rawParseAndBulkInsert(body, directory.path() / "raw.sqlite");
    const auto full = rig.sync();
    if (raw < 0 || !full) {
      state.SkipWithError(raw < 0 ? "the baseline's commit failed" : "not every area was stored");
      return;
    }
    state.SetIterationTime(*full);
    rawTotal += raw;
    fullTotal += *full;
  }
  state.counters["regions"] = static_cast<double>(rig.monitoredRegions());
  state.counters["raw_ms"] = rawTotal * 1000 / static_cast<double>(state.iterations());
  state.counters["full/raw"] = fullTotal / rawTotal;
}
BENCHMARK(BM_FullSyncAgainstRaw)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// `klaxo ctl status` (and the development-mode summary) after a sync: every
// stored area is named and said to be monitored or not. The reported time is
// both parts together; "summary_ms" the engine's summary alone.
void BM_StatusOfSyncedAreas(benchmark::State& state) {
  SyncRig rig(areaList(static_cast<std::size_t>(state.range(0))));
  if (!rig.sync()) {
    state.SkipWithError("not every area was stored");
    return;
  }
  rig.reportInsideEveryHundredthArea();
  double summaryTotal = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto [summary, location] = rig.status(bytes);
    state.SetIterationTime(summary + location);
    summaryTotal += summary;
  }
  state.counters["summary_ms"] = summaryTotal * 1000 / static_cast<double>(state.iterations());
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_StatusOfSyncedAreas)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
