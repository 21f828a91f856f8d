#pragma once

#include <spawn.h>

namespace klaxo::platform::linux_adapter {

// The host blocks SIGINT and SIGTERM (one thread waits for them) and ignores
// SIGPIPE. A program it starts inherits both, so a browser started from it
// would ignore SIGTERM. Children therefore start with no signal blocked and
// the default action for SIGINT, SIGTERM, SIGPIPE, SIGHUP, SIGQUIT and SIGCHLD.

// posix_spawn attributes that start the child so.
class ChildSignalDefaults {
 public:
  ChildSignalDefaults();
  ~ChildSignalDefaults();
  ChildSignalDefaults(const ChildSignalDefaults&) = delete;
  ChildSignalDefaults& operator=(const ChildSignalDefaults&) = delete;

  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// The same for a child between fork and exec; async-signal-safe.
void restoreChildSignalDefaults();

}  // namespace klaxo::platform::linux_adapter
