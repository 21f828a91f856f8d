#pragma once

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

namespace klaxo::devserver {

// Where generated areas lie: a centre and how far (degrees) they may stray.
struct AreaGeneration {
  std::size_t count = 0;
  std::uint64_t seed = 1;
  double centreLatitude = 44.9778;
  double centreLongitude = -93.2650;
  double spreadDegrees = 0.5;
};

// The areas of interest the server answers, as the elements of its "data"
// list. Elements are served exactly as given, so a test can serve malformed
// ones too. Thread safety: every method may be called from any thread.
class AreaStore {
 public:
  // The list from a JSON document: an array, or {"data": [...]}; none otherwise.
  static std::optional<nlohmann::json> listFrom(const nlohmann::json& document);
  // A well-formed element.
  static nlohmann::json element(const std::string& id, const std::string& name, double latitude, double longitude,
                                double radiusInM);
  // The same settings give the same areas (ids "gen-1", "gen-2", ...).
  static nlohmann::json generate(const AreaGeneration& settings);

  nlohmann::json all() const;
  void replace(nlohmann::json list);

 private:
  mutable std::mutex mutex_;
  nlohmann::json areas_ = nlohmann::json::array();
};

}  // namespace klaxo::devserver
