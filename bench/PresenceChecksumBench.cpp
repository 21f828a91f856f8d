// The checksum of the stored areas that every presence update carries.
// 1. The checksum over areas read from the store against a plain baseline:
//    formatting the same entries into one text and hashing it with MD5.
// 2. A presence update's checksum when the store did not change (cached)
//    against one that reads and hashes the whole store again.
// Each iteration runs both sides, one after the other, so that a machine
// whose speed drifts during the run affects both sides of the ratio alike.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <random>

#include "base/crypto/Md5.h"
#include "env/FakeEnv.h"
#include "records/AreaChecksum.h"
#include "records/AreaStore.h"

namespace {

using namespace klaxo;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct PlainArea {
  std::string id;
  double lng;
  double lat;
  std::int32_t radius;
};

// A store with count areas, and the same areas as plain values.
class StoredAreas {
 public:
  explicit StoredAreas(std::size_t count) {
    store_ = fake_.env().objectStore;
    store_->addSQLiteStore(fake_.dataDirectory() / "Documents" / "KlaxoMobile.sqlite");
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> latitude(44.0, 46.0), longitude(-94.0, -92.0), radius(50, 2000);
    std::vector<TransientAOI> records;
    for (std::size_t i = 0; i < count; ++i) {
      TransientAOI record;
      record.id = "area-" + std::to_string(i);
      record.lat = latitude(random);
      record.lng = longitude(random);
      record.radius = static_cast<std::int32_t>(radius(random));
      records.push_back(record);
    }
    areas_ = AreaStore(*store_).replaceAll(records).areas;
    for (const auto& area : areas_) plain_.push_back({*area.id(), area.lng(), area.lat(), area.radius()});
  }
  const std::shared_ptr<platform::ObjectStore>& store() const { return store_; }
  const std::vector<AOI>& areas() const { return areas_; }
  const std::vector<PlainArea>& plain() const { return plain_; }

 private:
  platform::fake::FakeEnv fake_;
  std::shared_ptr<platform::ObjectStore> store_;
  std::vector<AOI> areas_;
  std::vector<PlainArea> plain_;
};

std::string formatAndHash(const std::vector<PlainArea>& areas) {
  std::string text;
  char entry[128];
  for (const auto& area : areas) {
    const int length = std::snprintf(entry, sizeof entry, "%s,circle,%.4lf,%.4lf,%d", area.id.c_str(), area.lng,
                                     area.lat, area.radius);
    text.append(entry, static_cast<std::size_t>(length));
  }
  return crypto::md5Hex(text);
}

// The reported time is the checksum's; "baseline_ms" the plain formatting
// and hashing, "checksum/baseline" the ratio of the totals.
void BM_ChecksumAgainstFormatAndMd5(benchmark::State& state) {
  StoredAreas stored(static_cast<std::size_t>(state.range(0)));
  double checksumTotal = 0, baselineTotal = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    const auto baseline = formatAndHash(stored.plain());
    const double baselineSeconds = secondsSince(start);
    start = Clock::now();
    const auto checksum = areasChecksum(stored.areas());
    const double checksumSeconds = secondsSince(start);
    if (checksum != baseline) {
      state.SkipWithError("the two sides disagree");
      return;
    }
    state.SetIterationTime(checksumSeconds);
    checksumTotal += checksumSeconds;
    baselineTotal += baselineSeconds;
  }
  state.counters["baseline_ms"] = baselineTotal * 1000 / static_cast<double>(state.iterations());
  state.counters["checksum/baseline"] = checksumTotal / baselineTotal;
}
BENCHMARK(BM_ChecksumAgainstFormatAndMd5)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// The reported time is the cached checksum's; "reread_ms" the time of
// reading the store and hashing it again.
void BM_UnchangedStoreChecksum(benchmark::State& state) {
  StoredAreas stored(static_cast<std::size_t>(state.range(0)));
  AreaChecksumCache warm;
  warm.checksum(stored.store());
  double rereadTotal = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    AreaChecksumCache cold;
    const auto reread = cold.checksum(stored.store());
    rereadTotal += secondsSince(start);
    start = Clock::now();
    const auto cached = warm.checksum(stored.store());
    state.SetIterationTime(secondsSince(start));
    if (cached != reread) {
      state.SkipWithError("the cached checksum is stale");
      return;
    }
  }
  state.counters["reread_ms"] = rereadTotal * 1000 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_UnchangedStoreChecksum)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(5);

}  // namespace
