#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "env/FakeEnv.h"
#include "platform/fake/RecordingUserNotificationCenter.h"
#include "platform/fake/ScriptedHttpClient.h"
#include "platform/sim/SimulatedApplication.h"
#include "platform/sim/SoftwareLocationManager.h"

namespace klaxo::fuzz {

// The platform every fuzz target runs on, made once per process: virtual
// time, in-memory preferences and keychain, a SQLite store in a temporary
// folder, scripted HTTP, a simulated application and a simulated location
// manager that has location use always authorized. Nothing is logged.
class World {
 public:
  static World& shared();

  platform::fake::FakeEnv& fake() { return fake_; }
  platform::Env& env() { return fake_.env(); }
  platform::fake::ScriptedHttpClient& http() { return *http_; }

  // Signed in as "u1" with tokens valid for a day of virtual time.
  void signIn();
  // Runs the work an input started, delayed work included (virtual time
  // moves on by a minute), and lets go of what it left behind (log messages
  // in flight, the record of requests): what one input allocates is freed
  // before the next, so libFuzzer's leak check stays quiet and fast.
  void settle();

 private:
  World();

  platform::fake::FakeEnv fake_;
  std::shared_ptr<platform::fake::ScriptedHttpClient> http_;
  std::shared_ptr<platform::sim::SoftwareLocationManager> locationManager_;
};

// The input as text, bytes unchanged.
inline std::string textOf(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace klaxo::fuzz
