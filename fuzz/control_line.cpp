// One request line from a client of the control socket.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "host/ControlRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  auto parsed = klaxo::host::parseControlRequest(line);
  if (const auto* command = std::get_if<klaxo::host::ControlCommand>(&parsed)) {
    // What the parser promises of an accepted command.
    if (command->empty() || command->size() > klaxo::host::kMaxControlCommandWords) __builtin_trap();
  }
  return 0;
}
