#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace klaxo {

// One area of interest as received from the server or a silent push, before
// it is stored. Not shared between threads.
struct TransientAOI final {
  // The server's identifier; also the identifier of the area's monitored region.
  std::optional<std::string> id;
  std::optional<std::string> name;
  // Carried into the stored entity; no source fills it today.
  std::optional<std::chrono::system_clock::time_point> updatedAt;
  double lat = 0;           // centre latitude, degrees
  double lng = 0;           // centre longitude, degrees
  std::int32_t radius = 0;  // metres

  // An id that can name a stored area and its monitored region: present and
  // not empty.
  bool hasUsableId() const { return id.has_value() && !id->empty(); }

  // The same object, or equal identifiers (two absent identifiers are equal):
  // an area is known by its id alone, whatever its geometry.
  bool isEqual(const TransientAOI* other) const;
  // The hash of the id (0 when absent).
  std::uint64_t hash() const;
  // The name, or "(null)".
  std::string description() const;

  bool operator==(const TransientAOI& other) const { return isEqual(&other); }
};

}  // namespace klaxo
