#pragma once

#include <memory>

#include "base/SharedInstance.h"
#include "platform/Env.h"

namespace klaxo::platform {

// The process's one T for the argument-less accessors: the composition root
// sets the one it built; until then (a test, a bare script run) the first use
// makes one over the installed Env.
template <typename T>
SharedInstance<T>& envMadeInstance() {
  static SharedInstance<T> instance([] { return std::make_shared<T>(Env::current()); });
  return instance;
}

}  // namespace klaxo::platform
