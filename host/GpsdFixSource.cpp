/*
 * Feeds the fixes of a gpsd client into the software location manager and keeps the latest one for
 * status(). The constructor connects the client's callback to both, start() sets the client going,
 * and from then on each fix comes in through that callback.
 */
#include "GpsdFixSource.h"

#include <charconv>

#include "platform/linux/AsioScheduler.h"
#include "platform/logging/Logging.h"

namespace klaxo::host {

namespace gpsd = platform::linux_adapter::gpsd;

std::optional<gpsd::ClientOptions> gpsdEndpoint(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  std::string address = text.substr(0, colon);
  if (address.front() == '[' && address.back() == ']') address = address.substr(1, address.size() - 2);
  unsigned port = 0;
  const char* begin = text.data() + colon + 1;
  const char* end = text.data() + text.size();
  // Parsing into an unsigned refuses a minus sign. The end of the number must also be the end of
  // the text, so "2947x" and an empty port are both refused, while "70000" parses and is caught by
  // the upper bound.
  auto [last, error] = std::from_chars(begin, end, port);
  if (error != std::errc() || last != end || port == 0 || port > 65535 || address.empty()) return std::nullopt;
  gpsd::ClientOptions options;
  options.address = address;
  options.port = static_cast<std::uint16_t>(port);
  return options;
}

GpsdFixSource::GpsdFixSource(platform::linux_adapter::AsioScheduler& scheduler,
                             platform::sim::SoftwareLocationManager& manager, gpsd::ClientOptions options)
    : manager_(manager), endpoint_(options.address + ":" + std::to_string(options.port)) {
  // The callback captures this, so the object must not be copied or moved once it is built.
  client_ = std::make_unique<gpsd::Client>(scheduler.mainContext(), scheduler.mainQueue(),
                                           gpsd::Client::Events{.fix =
                                                                    [this](const platform::Location& fix) {
                                                                      lastFix_ = fix;
                                                                      manager_.deliverFix(fix);
                                                                    },
                                                                .state = {}},
                                           std::move(options));
}

void GpsdFixSource::start() {
  Log::info("Fixes come from gpsd at " + endpoint_ + ".");
  client_->start();
}

nlohmann::json GpsdFixSource::status() const {
  // Stays a JSON null until the first fix has come, so a reader can tell no fix from an old one.
  nlohmann::json lastFix = nullptr;
  if (lastFix_) {
    lastFix = {{"ageSeconds", time::secondsBetween(lastFix_->timestamp, std::chrono::system_clock::now())},
               {"accuracy", lastFix_->horizontalAccuracy}};
  }
  return {{"name", "gpsd"}, {"endpoint", endpoint_}, {"state", gpsd::nameOf(client_->state())}, {"lastFix", lastFix}};
}

}  // namespace klaxo::host
