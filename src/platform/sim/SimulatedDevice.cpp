/*
 * Wraps a real device and lets a settable battery level take precedence over the one it reports.
 */
#include "platform/sim/SimulatedDevice.h"

#include <charconv>
#include <cmath>

namespace klaxo::platform::sim {

float SimulatedDevice::batteryLevel() const {
  // Checked first, so a simulated level is hidden too while monitoring is off.
  if (!system_->isBatteryMonitoringEnabled()) return -1.0F;
  if (auto level = simulatedLevel()) return *level;
  return system_->batteryLevel();
}

void SimulatedDevice::setSimulatedLevel(std::optional<float> level) {
  std::lock_guard lock(mutex_);
  simulated_ = level;
}

std::optional<float> SimulatedDevice::simulatedLevel() const {
  std::lock_guard lock(mutex_);
  return simulated_;
}

std::optional<float> SimulatedDevice::parseLevel(const std::string& text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed, so "0.5x" fails. NaN needs the finite check because it would
  // pass the range comparisons below.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  if (value != -1.0 && (value < 0.0 || value > 1.0)) return std::nullopt;
  return static_cast<float>(value);
}

}  // namespace klaxo::platform::sim
