#pragma once

#include <memory>

#include "Klaxo/EngineServer.h"

namespace klaxo {

class LocationProcessor;

namespace platform {
class Env;
}  // namespace platform

// The engine's way to the server in this application: areas and tracking
// through the authorized fetcher, presence with the given registrar.
EngineServers restEngineServers(platform::Env& env, std::shared_ptr<PresenceServer> presence);

// The process's location engine, for the script's entry points and the
// application delegate. The composition root sets the one it built; without
// one (tests), the first use makes it from the installed Env.
class SharedEngine {
 public:
  SharedEngine() = delete;
  static std::shared_ptr<LocationProcessor> get();
  // The engine when there is one; never makes one.
  static std::shared_ptr<LocationProcessor> existing();
  // Installs an engine (the root's, or a test double), or none.
  static void set(std::shared_ptr<LocationProcessor> engine);
};

}  // namespace klaxo
