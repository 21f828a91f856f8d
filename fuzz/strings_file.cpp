// The resources folder's en.lproj/Localizable.strings.
#include "FuzzWorld.h"
#include "platform/linux/StringsFile.h"

// The input is viewed in place with no terminating NUL, so the parser must stop at the given size.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto strings =
      klaxo::platform::linux_adapter::parseStringsFile(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)strings;
  return 0;
}
