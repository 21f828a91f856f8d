#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/LocationManager.h"
#include "platform/Scheduler.h"
#include "platform/linux/FixSourceState.h"
#include "platform/linux/dbus/BusConnection.h"

namespace klaxo::platform::linux_adapter::dbus {

struct GeoClueOptions {
  std::string desktopId = "klaxo";      // the installed klaxo.desktop
  std::uint32_t accuracyLevel = 8;      // exact: GPS sources start only for it
  std::uint32_t distanceThreshold = 0;  // metres; 0: every update
  std::uint32_t timeThreshold = 0;      // seconds
  // GeoClue answers GetClient only once a location agent runs for the user.
  std::chrono::milliseconds setUpTimeout = std::chrono::seconds(30);
  std::chrono::milliseconds firstRetry = std::chrono::seconds(5);
  std::chrono::milliseconds longestRetry = std::chrono::minutes(5);
};

// GeoClue2 (system bus) as a source of fixes: one client with our desktop
// id, the accuracy and thresholds asked for, each update read at once. A
// set-up that fails or never answers (no agent) leaves the source
// unavailable and is tried again after a back-off; the user switching
// location off (the client made inactive) pauses it; a restarted service
// gets a new client. Only signals from GeoClue's owner count. Main queue.
class GeoClueClient {
 public:
  struct Events {
    std::function<void(const Location& fix)> fix;
    std::function<void(FixSourceState state, const std::string& why)> state;
  };

  GeoClueClient(BusConnection& systemBus, Queue& mainQueue, Events events, GeoClueOptions options = {});
  ~GeoClueClient();
  GeoClueClient(const GeoClueClient&) = delete;
  GeoClueClient& operator=(const GeoClueClient&) = delete;

  void start();
  FixSourceState state() const { return state_; }

 private:
  void setUp();
  void configure(std::size_t step);
  void startClient();
  void readLocation(const std::string& path);
  void onLocationUpdated(sd_bus_message* signal);
  void onClientChanged(sd_bus_message* signal);
  void ownerChanged(const std::string& owner);
  void fail(const std::string& why);
  void setState(FixSourceState state, const std::string& why);

  BusConnection& bus_;
  Queue& mainQueue_;
  Events events_;
  GeoClueOptions options_;
  FixSourceState state_ = FixSourceState::Connecting;
  std::string owner_;
  std::string clientPath_;
  std::uint64_t generation_ = 0;
  std::chrono::milliseconds retryDelay_;
  DelayedTask retry_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  BusSubscription locationUpdated_;
  BusSubscription clientChanged_;
  BusSubscription ownerWatch_;
};

}  // namespace klaxo::platform::linux_adapter::dbus
