// The resources folder's Info.plist, XML or binary.
#include "FuzzWorld.h"
#include "platform/linux/ResourceBundle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto strings = klaxo::platform::linux_adapter::readPlistStrings(klaxo::fuzz::textOf(data, size));
  (void)strings;
  return 0;
}
