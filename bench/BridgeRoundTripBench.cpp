// Bridge round trips: a script call through the Node.js host to a native
// module on its queue and the resolve back, one at a time (median and 99th
// percentile) and with many calls in flight (calls per second). The timing
// is done in the script; the figures are reported as counters.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "env/FakeEnv.h"
#include "platform/linux/LinuxEnv.h"
#include "platform/linux/NodeScriptHost.h"
#include "platform/script/ScriptBridge.h"

namespace {

using namespace klaxo;

void BM_BridgeRoundTrip(benchmark::State& state) {
  platform::fake::TemporaryDirectory data;
  auto made = platform::linux_adapter::makeLinuxEnv({data.path(), platform::fake::projectResourcesDirectory(), {}});
  platform::Env::install(made.env);
  auto output = data.path() / "figures.json";
  ::setenv("KLAXO_BENCH_OUTPUT", output.c_str(), 1);

  std::shared_ptr<platform::linux_adapter::NodeScriptHost> host;
  auto bridge = std::make_shared<platform::ScriptBridge>(
      *made.env->scheduler, *made.env->userDefaults, [&host](const nlohmann::json& message) { host->write(message); });
  platform::linux_adapter::NodeScriptHostOptions options;
  options.hostScript = std::string(KLAXO_SOURCE_DIR) + "/runtime/host.js";
  options.bundle = std::string(KLAXO_SOURCE_DIR) + "/bench/scripts/bridge-round-trip.js";
  host = std::make_shared<platform::linux_adapter::NodeScriptHost>(bridge, options);

  std::thread mainLoop([&] { made.scheduler->runMainLoop(); });
  for (auto _ : state) {
    std::promise<int> exited;
    made.scheduler->mainQueue().post([&] {
      if (auto failure = host->start([&exited](int status) { exited.set_value(status); })) {
        exited.set_value(-1);
        return;
      }
      bridge->start();
    });
    if (exited.get_future().get() != 0) state.SkipWithError("the benchmark bundle failed");
  }
  bridge->stop();
  host->stop();
  made.scheduler->stopMainLoop();
  mainLoop.join();
  platform::Env::install(nullptr);

  std::ifstream in(output);
  std::stringstream text;
  text << in.rdbuf();
  auto figures = nlohmann::json::parse(text.str(), nullptr, false);
  if (figures.is_discarded()) {
    state.SkipWithError("no figures");
    return;
  }
  state.counters["median_us"] = figures["medianMicroseconds"].get<double>();
  state.counters["p99_us"] = figures["p99Microseconds"].get<double>();
  state.counters["calls_per_s"] = figures["callsPerSecond"].get<double>();
}
BENCHMARK(BM_BridgeRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
