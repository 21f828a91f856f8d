// Holds the object store file open the way another program using SQLite
// would: opens it, reads it once, prints "holding" and waits to be killed.
#include <unistd.h>

#include <iostream>

#include "platform/linux/Sqlite.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: klaxo_store_holder FILE\n";
    return 2;
  }
  auto database = klaxo::platform::linux_adapter::SqliteDatabase::open(argv[1]);
  klaxo::platform::linux_adapter::SqliteError error;
  if (!database.queryInteger("SELECT count(*) FROM sqlite_master", &error)) {
    std::cerr << "klaxo_store_holder: " << error.describe() << "\n";
    return 1;
  }
  std::cout << "holding" << std::endl;
  for (;;) ::pause();
}
