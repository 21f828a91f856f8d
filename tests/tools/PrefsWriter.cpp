// Writes the preferences file over and over until killed: each generation
// stores a counter and a payload derived from it, then saves durably. The
// crash test kills it at random moments and checks what is left.
#include <cstdlib>
#include <iostream>

#include "platform/linux/JsonFileUserDefaults.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: klaxo_prefs_writer FILE\n";
    return 2;
  }
  klaxo::platform::linux_adapter::JsonFileUserDefaults defaults(argv[1]);
  long long counter = defaults.object("counter").value_or(0).get<long long>();
  for (;;) {
    ++counter;
    defaults.set("counter", counter);
    defaults.set("payload",
                 std::string(8192 + static_cast<std::size_t>(counter % 1000), static_cast<char>('a' + counter % 26)));
    if (!defaults.synchronize()) return 1;
  }
}
