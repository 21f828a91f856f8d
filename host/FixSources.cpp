/*
 * Turns the position reports of gpsd or GeoClue2 into fixes of the software location manager,
 * behind one interface. Each source owns a client and a relay: the client's callback passes a fix
 * to the relay, which remembers it and hands it to the manager. The factories build and wire a
 * source but leave start() to the caller. status() joins the client's state with the remembered
 * fix.
 */
#include "FixSources.h"

#include <charconv>

#include "platform/linux/AsioScheduler.h"
#include "platform/linux/dbus/GeoClueClient.h"
#include "platform/logging/Logging.h"

namespace klaxo::host {

namespace gpsd = platform::linux_adapter::gpsd;
using platform::linux_adapter::FixSourceState;

// Splits at the last colon, since an IPv6 address has colons of its own. "[::1]:2947" is cut at
// index 5 into "[::1]" and "2947", and the brackets then come off to leave "::1". A text without a
// colon, or with nothing before it, is refused.
std::optional<gpsd::ClientOptions> gpsdEndpoint(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  std::string address = text.substr(0, colon);
  if (address.front() == '[' && address.back() == ']') address = address.substr(1, address.size() - 2);
  unsigned port = 0;
  const char* begin = text.data() + colon + 1;
  const char* end = text.data() + text.size();
  auto [last, error] = std::from_chars(begin, end, port);
  // The address is tested again here because "[]:2947" passes the first check and becomes empty
  // only once its brackets are gone.
  if (error != std::errc() || last != end || port == 0 || port > 65535 || address.empty()) return std::nullopt;
  gpsd::ClientOptions options;
  options.address = address;
  options.port = static_cast<std::uint16_t>(port);
  return options;
}

namespace {

// What every source keeps: the last fix, handed on to the location manager.
class FixRelay {
 public:
  explicit FixRelay(platform::sim::SoftwareLocationManager& manager) : manager_(manager) {}
  void deliver(const platform::Location& fix) {
    lastFix_ = fix;
    manager_.deliverFix(fix);
  }
  nlohmann::json status(const char* name, FixSourceState state) const {
    nlohmann::json lastFix = nullptr;
    if (lastFix_) {
      // The age runs from the fix's own time stamp, not from its arrival, and is worked out anew
      // at each call.
      lastFix = {{"ageSeconds", time::secondsBetween(lastFix_->timestamp, std::chrono::system_clock::now())},
                 {"accuracy", lastFix_->horizontalAccuracy}};
    }
    return {{"name", name}, {"state", platform::linux_adapter::nameOf(state)}, {"lastFix", lastFix}};
  }

 private:
  platform::sim::SoftwareLocationManager& manager_;
  std::optional<platform::Location> lastFix_;
};

// The client's callback captures this, so a source must stay at one address for its whole life;
// the factory builds it in place on the heap.
class GpsdSource : public FixSource {
 public:
  GpsdSource(platform::linux_adapter::AsioScheduler& scheduler, platform::sim::SoftwareLocationManager& manager,
             gpsd::ClientOptions options)
      : relay_(manager), endpoint_(options.address + ":" + std::to_string(options.port)) {
    // The options are moved away here, which is why endpoint_ is put together earlier, in the
    // initializer list.
    client_ = std::make_unique<gpsd::Client>(
        scheduler.mainContext(), scheduler.mainQueue(),
        gpsd::Client::Events{.fix = [this](const platform::Location& fix) { relay_.deliver(fix); }, .state = {}},
        std::move(options));
  }
  void start() override {
    Log::info("Fixes come from gpsd at " + endpoint_ + ".");
    client_->start();
  }
  nlohmann::json status() const override {
    auto status = relay_.status("gpsd", client_->state());
    status["endpoint"] = endpoint_;
    return status;
  }

 private:
  // Declared before client_ and so destroyed after it: the client's callback writes into the
  // relay.
  FixRelay relay_;
  std::string endpoint_;
  std::unique_ptr<gpsd::Client> client_;
};

// Wired like GpsdSource, but over a bus connection it does not own. In the host that connection
// belongs to the DesktopSession, which runHost declares before the source and which therefore
// outlives it.
class GeoClueSource : public FixSource {
 public:
  GeoClueSource(platform::linux_adapter::dbus::BusConnection& systemBus,
                platform::linux_adapter::AsioScheduler& scheduler, platform::sim::SoftwareLocationManager& manager)
      : relay_(manager) {
    client_ = std::make_unique<platform::linux_adapter::dbus::GeoClueClient>(
        systemBus, scheduler.mainQueue(),
        platform::linux_adapter::dbus::GeoClueClient::Events{
            .fix = [this](const platform::Location& fix) { relay_.deliver(fix); }, .state = {}});
  }
  void start() override {
    Log::info("Fixes come from GeoClue2.");
    client_->start();
  }
  nlohmann::json status() const override { return relay_.status("geoclue", client_->state()); }

 private:
  FixRelay relay_;
  std::unique_ptr<platform::linux_adapter::dbus::GeoClueClient> client_;
};

}  // namespace

std::unique_ptr<FixSource> makeGpsdSource(platform::linux_adapter::AsioScheduler& scheduler,
                                          platform::sim::SoftwareLocationManager& manager,
                                          gpsd::ClientOptions options) {
  return std::make_unique<GpsdSource>(scheduler, manager, std::move(options));
}

std::unique_ptr<FixSource> makeGeoClueSource(platform::linux_adapter::dbus::BusConnection& systemBus,
                                             platform::linux_adapter::AsioScheduler& scheduler,
                                             platform::sim::SoftwareLocationManager& manager) {
  return std::make_unique<GeoClueSource>(systemBus, scheduler, manager);
}

}  // namespace klaxo::host
