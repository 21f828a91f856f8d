// The "aois" text of an "aoi-update" push: entries "id,kind,lng,lat,radius"
// joined by "|", which replace the stored areas.
#include "FuzzWorld.h"
#include "Klaxo/LocationProcessor.h"
#include "pembra/SharedEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& world = klaxo::fuzz::World::shared();
  klaxo::SharedEngine::get()->updateAOIsWithPushData(klaxo::fuzz::textOf(data, size), {});
  world.settle();
  return 0;
}
