#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/linux/dbus/BusConnection.h"
#include "platform/linux/gpsd/GpsdClient.h"
#include "platform/sim/SoftwareLocationManager.h"

namespace klaxo::platform::linux_adapter {
class AsioScheduler;
}

namespace klaxo::host {

// "ADDRESS:PORT" ("127.0.0.1:2947", "[::1]:2947") as gpsd client options;
// none when it is not one.
std::optional<platform::linux_adapter::gpsd::ClientOptions> gpsdEndpoint(const std::string& text);

// A real source of the location manager's fixes: each new fix reaches the
// geofence service as the simulator's do. Main queue.
class FixSource {
 public:
  virtual ~FixSource() = default;
  virtual void start() = 0;
  // {"name", "state", "lastFix": {"ageSeconds", "accuracy"} or null, ...}.
  virtual nlohmann::json status() const = 0;
};

std::unique_ptr<FixSource> makeGpsdSource(platform::linux_adapter::AsioScheduler& scheduler,
                                          platform::sim::SoftwareLocationManager& manager,
                                          platform::linux_adapter::gpsd::ClientOptions options);
std::unique_ptr<FixSource> makeGeoClueSource(platform::linux_adapter::dbus::BusConnection& systemBus,
                                             platform::linux_adapter::AsioScheduler& scheduler,
                                             platform::sim::SoftwareLocationManager& manager);

}  // namespace klaxo::host
