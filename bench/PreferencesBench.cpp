// Preference reads and writes (an in-memory map behind a lock) and a durable
// save of a realistic store (bounded by one fsync).
#include <benchmark/benchmark.h>

#include "env/FakeEnv.h"
#include "platform/linux/JsonFileUserDefaults.h"
#include "preferences/AppPreferences.h"

namespace {

using namespace klaxo;

nlohmann::json realisticStore() {
  // Each element is a pair that starts with a string, which makes nlohmann build an object here
  // and not an array.
  nlohmann::json store = {
      {"API_URL", "https://acme.example/api"},
      {"UserID", "5f1c2a9e-1234-4bcd-9abc-0123456789ab"},
      {"UserName", "Ada Lovelace"},
      {"UserEmail", "ada@example.com"},
      {"UserDeviceId", "dev-8842"},
      {"DeviceToken", std::string(64, 'f')},
      {"LastReportedAoIs", "aoi-1,aoi-2,aoi-3"},
      {"TrackingEventIds", "ev-1,ev-2"},
      {"DevelopmentMode", false},
      {"FirstLocationAccessAttempt", true},
      {"LocationServicesRequested", true},
      {"IsOstra", false},
      {"IsDomainsEnabled", true},
      {"PanicButtonData", std::string(512, 'p')},
  };
  std::string current;
  // The first entry gets no comma, giving "aoi-0,aoi-1" and so on up to "aoi-199", 1489 characters
  // in all.
  for (int i = 0; i < 200; ++i) current += (i ? "," : "") + std::string("aoi-") + std::to_string(i);
  store["CurrentAoIs"] = current;
  // Script-side settings share the domain.
  for (int i = 0; i < 40; ++i) store["script.setting." + std::to_string(i)] = std::string(40, 's');
  return store;
}

void BM_PreferenceGet(benchmark::State& state) {
  platform::fake::FakeEnv fake;
  AppPreferences preferences(fake.env());
  // Stored first, so that the loop reads a value that is present.
  preferences.setUserId(std::string("5f1c2a9e-1234-4bcd-9abc-0123456789ab"));
  for (auto _ : state) benchmark::DoNotOptimize(preferences.userId());
}
BENCHMARK(BM_PreferenceGet);

void BM_PreferenceSet(benchmark::State& state) {
  platform::fake::FakeEnv fake;
  AppPreferences preferences(fake.env());
  // Built outside the loop to keep its construction out of the timing. The same value is set each
  // time, so after the first iteration the key already holds it.
  std::optional<std::string> id = std::string("dev-8842");
  for (auto _ : state) preferences.setUserDeviceId(id);
}
BENCHMARK(BM_PreferenceSet);

void BM_DurableSave(benchmark::State& state) {
  platform::fake::TemporaryDirectory directory;
  platform::linux_adapter::JsonFileUserDefaults defaults(directory.path() / "Preferences" / "klaxo.json");
  // A named variable, because items() only refers to the object and a temporary could be gone
  // before the loop runs.
  auto store = realisticStore();
  for (const auto& [key, value] : store.items()) defaults.set(key, value);
  long long generation = 0;
  for (auto _ : state) {
    // The counter makes the value differ in each iteration ("aoi-1", "aoi-2"), so there is a
    // change to save each time.
    defaults.set("LastReportedAoIs", "aoi-" + std::to_string(++generation));
    if (!defaults.synchronize()) state.SkipWithError("save failed");
  }
  // The size of the file after the last save, to set the time against the amount written.
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(defaults.path()));
}
BENCHMARK(BM_DurableSave)->Unit(benchmark::kMillisecond);

}  // namespace
