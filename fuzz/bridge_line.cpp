// One line from the script, read by the bridge as the host's reader hands it
// over (without its newline); the calls it makes run to the end.
#include "FuzzWorld.h"
#include "platform/script/ScriptBridge.h"

namespace {
std::shared_ptr<klaxo::platform::ScriptBridge>& bridge() {
  static std::shared_ptr<klaxo::platform::ScriptBridge> instance;
  return instance;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  auto& env = klaxo::fuzz::World::shared().env();
  bridge() =
      std::make_shared<klaxo::platform::ScriptBridge>(*env.scheduler, *env.userDefaults, [](const nlohmann::json&) {});
  bridge()->start();
  klaxo::fuzz::World::shared().settle();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto line = klaxo::fuzz::textOf(data, size);
  line.erase(std::min(line.find('\n'), line.size()));
  bridge()->handleLine(line);
  klaxo::fuzz::World::shared().settle();
  return 0;
}
