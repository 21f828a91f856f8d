// One method call over the session bus and its answer, through the host's
// bus connection on its main loop: the time from sending to the reply handler.
// The bus is a dbus-daemon of the benchmark's own; the callee is the bus
// itself (org.freedesktop.DBus.Peer.Ping), so only the transport is measured.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "env/FakeEnv.h"
#include "integration/PrivateSessionBus.h"
#include "platform/linux/dbus/BusConnection.h"

namespace {

using klaxo::platform::linux_adapter::AsioScheduler;
using klaxo::platform::linux_adapter::dbus::BusConnection;
using klaxo::platform::linux_adapter::dbus::BusError;
using klaxo::platform::linux_adapter::dbus::MethodTarget;

void BM_BusRoundTrip(benchmark::State& state) {
  klaxo::platform::fake::TemporaryDirectory directory;
  klaxo::integration::PrivateSessionBus bus(directory.path());
  AsioScheduler scheduler(1);
  auto opened = BusConnection::openSession(scheduler.mainContext(), scheduler.mainQueue(), "bench", bus.address());
  if (!std::holds_alternative<std::unique_ptr<BusConnection>>(opened)) {
    state.SkipWithError(std::get<std::string>(opened).c_str());
    return;
  }
  auto& connection = *std::get<std::unique_ptr<BusConnection>>(opened);
  auto& loop = scheduler.mainContext();
  const MethodTarget ping{"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Peer", "Ping"};
  std::vector<double> microseconds;
  for (auto _ : state) {
    bool answered = false;
    const auto sent = std::chrono::steady_clock::now();
    connection.call(ping, {}, std::chrono::seconds(5),
                    [&](sd_bus_message* /*reply*/, const std::optional<BusError>& /*error*/) { answered = true; });
    while (!answered) loop.run_one();
    microseconds.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - sent).count());
  }
  std::sort(microseconds.begin(), microseconds.end());
  if (microseconds.empty()) return;
  state.counters["median_us"] = microseconds[microseconds.size() / 2];
  state.counters["p99_us"] = microseconds[std::min(microseconds.size() - 1, microseconds.size() * 99 / 100)];
}
BENCHMARK(BM_BusRoundTrip)->UseRealTime();

}  // namespace
