#include "platform/Env.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace klaxo::platform {
namespace {
// The process-wide installed Env; swapped atomically so readers on other
// threads see either the old or the new one.
std::atomic<std::shared_ptr<Env>>& slot() {
  static std::atomic<std::shared_ptr<Env>> installedEnv;
  return installedEnv;
}
}  // namespace

std::string BuildSettings::defaultApiUrl() const {
  if (!apiUrlDefaultOverride.empty()) return apiUrlDefaultOverride;
  return "https://" + defaultApiHost + "/api";
}

Env& Env::current() {
  // The shared_ptr held by the slot keeps the Env alive until the next install.
  Env* env = slot().load().get();
  if (env == nullptr) {
    std::fputs("klaxo: no platform environment installed\n", stderr);
    std::abort();
  }
  return *env;
}

std::shared_ptr<Env> Env::installed() { return slot().load(); }

void Env::install(std::shared_ptr<Env> env) { slot().store(std::move(env)); }

}  // namespace klaxo::platform
