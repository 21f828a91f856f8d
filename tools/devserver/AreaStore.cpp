/*
 * Holds the served list of areas as one JSON value behind a mutex, and builds such lists from a
 * document or from a seed. The static functions touch no shared state; only all and replace take
 * the lock, and they exchange whole lists.
 */
#include "AreaStore.h"

#include <random>
#include <string>

namespace klaxo::devserver {

// Looks only at the outer shape. The elements are not checked, which lets malformed ones through
// to clients.
std::optional<nlohmann::json> AreaStore::listFrom(const nlohmann::json& document) {
  if (document.is_array()) return document;
  if (document.is_object()) {
    auto data = document.find("data");
    if (data != document.end() && data->is_array()) return *data;
  }
  return std::nullopt;
}

nlohmann::json AreaStore::element(const std::string& id, const std::string& name, double latitude, double longitude,
                                  double radiusInM) {
  // The braces decide the JSON type: a list made up of pairs that start with a string becomes an
  // object, while {longitude, latitude} becomes an array.
  return {{"id", id},
          {"name", name},
          {"geometryValue",
           {{"geometry", {{"type", "Point"}, {"coordinates", {longitude, latitude}}}},
            {"properties", {{"radiusInM", radiusInM}}}}}};
}

nlohmann::json AreaStore::generate(const AreaGeneration& settings) {
  // mt19937_64 and the integer draws are fully specified, so a seed gives
  // the same list on every platform.
  std::mt19937_64 random(settings.seed);
  // Keeps the upper 53 bits and divides by 2^53, which a double holds exactly, so the result is at
  // least 0 and below 1.
  auto unit = [&random] { return static_cast<double>(random() >> 11) / 9007199254740992.0; };
  nlohmann::json list = nlohmann::json::array();
  for (std::size_t i = 1; i <= settings.count; ++i) {
    // A draw of 0.75 becomes 0.5 and, with a spread of 0.5, moves the centre by 0.25 degrees.
    // Latitude, longitude and radius are drawn in this order; changing it changes the list for a
    // given seed.
    const double latitude = settings.centreLatitude + (unit() * 2 - 1) * settings.spreadDegrees;
    const double longitude = settings.centreLongitude + (unit() * 2 - 1) * settings.spreadDegrees;
    // The remainder is 0 to 1950, so the radius is 50 to 2000 in whole metres.
    const double radius = 50 + static_cast<double>(random() % 1951);
    list.push_back(
        element("gen-" + std::to_string(i), "Generated area " + std::to_string(i), latitude, longitude, radius));
  }
  return list;
}

nlohmann::json AreaStore::all() const {
  std::lock_guard lock(mutex_);
  return areas_;
}

void AreaStore::replace(nlohmann::json list) {
  std::lock_guard lock(mutex_);
  areas_ = std::move(list);
}

}  // namespace klaxo::devserver
