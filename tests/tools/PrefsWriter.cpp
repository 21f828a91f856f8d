// Writes the preferences file until killed, in one of two ways:
//   klaxo_prefs_writer FILE
//     over and over: each generation stores a counter and a payload derived
//     from it, then saves durably. The crash test kills it at random moments
//     and checks what is left.
//   klaxo_prefs_writer FILE KEY VALUE
//     stores KEY once without asking for a save, prints "stored" and waits to
//     be killed: the store must get the value to the disk by itself.
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "platform/linux/JsonFileUserDefaults.h"

namespace {

int writeForever(klaxo::platform::linux_adapter::JsonFileUserDefaults& defaults) {
  long long counter = defaults.object("counter").value_or(0).get<long long>();
  for (;;) {
    ++counter;
    defaults.set("counter", counter);
    defaults.set("payload",
                 std::string(8192 + static_cast<std::size_t>(counter % 1000), static_cast<char>('a' + counter % 26)));
    if (!defaults.synchronize()) return 1;
  }
}

int storeOnceAndWait(klaxo::platform::linux_adapter::JsonFileUserDefaults& defaults, const std::string& key,
                     const std::string& value) {
  defaults.set(key, value);
  std::cout << "stored" << std::endl;
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::cerr << "usage: klaxo_prefs_writer FILE [KEY VALUE]\n";
    return 2;
  }
  klaxo::platform::linux_adapter::JsonFileUserDefaults defaults(argv[1]);
  return argc == 2 ? writeForever(defaults) : storeOnceAndWait(defaults, argv[2], argv[3]);
}
