// A GPX file handed to the simulator's route replay.
#include "FuzzWorld.h"
#include "platform/sim/GpxTrack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto track = klaxo::platform::sim::GpxTrack::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)track;
  return 0;
}
