#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/linux/gpsd/GpsdClient.h"
#include "platform/sim/SoftwareLocationManager.h"

namespace klaxo::platform::linux_adapter {
class AsioScheduler;
}

namespace klaxo::host {

// "ADDRESS:PORT" ("127.0.0.1:2947", "[::1]:2947") as gpsd client options;
// none when it is not one.
std::optional<platform::linux_adapter::gpsd::ClientOptions> gpsdEndpoint(const std::string& text);

// gpsd as the source of the location manager's fixes: each new fix reaches
// the geofence service as the simulator's do. Main queue.
class GpsdFixSource {
 public:
  GpsdFixSource(platform::linux_adapter::AsioScheduler& scheduler, platform::sim::SoftwareLocationManager& manager,
                platform::linux_adapter::gpsd::ClientOptions options);
  void start();
  // {"name": "gpsd", "state", "lastFix": {"ageSeconds", "accuracy"} or null}.
  nlohmann::json status() const;

 private:
  platform::sim::SoftwareLocationManager& manager_;
  std::unique_ptr<platform::linux_adapter::gpsd::Client> client_;
  std::optional<platform::Location> lastFix_;
  std::string endpoint_;
};

}  // namespace klaxo::host
