/*
 * Computes the checksum a device should hold for the served areas, together with the ids it may
 * report. indexAreas reads each element through circleOf, gathers the readable ones in a map
 * sorted by id, joins them into one text and hashes that with md5Hex. Because of the sorting, the
 * order of elements with different ids does not affect the result. Any change to the text format
 * changes every non-empty checksum.
 */
#include "AreaChecksum.h"

#include <openssl/evp.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>

namespace klaxo::devserver {
namespace {

struct Circle {
  double lng = 0;
  double lat = 0;
  std::int32_t radius = 0;
};

// The pointer leads into the given object and is valid only while that object lives unchanged. A
// key that holds JSON null still gives a pointer, so callers check the type as well.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<Circle> circleOf(const nlohmann::json& element) {
  const auto* geometryValue = member(element, "geometryValue");
  const auto* geometry = geometryValue ? member(*geometryValue, "geometry") : nullptr;
  const auto* coordinates = geometry ? member(*geometry, "coordinates") : nullptr;
  const auto* properties = geometryValue ? member(*geometryValue, "properties") : nullptr;
  const auto* radius = properties ? member(*properties, "radiusInM") : nullptr;
  // Coordinates are longitude first, then latitude; further entries, such as an altitude, are
  // ignored.
  if (!coordinates || !coordinates->is_array() || coordinates->size() < 2 || !(*coordinates)[0].is_number() ||
      !(*coordinates)[1].is_number() || !radius || !radius->is_number()) {
    return std::nullopt;
  }
  // Truncated before the checks, so -0.5 counts as 0 and is accepted, while -1 is refused below.
  // The range check has to come before the cast to 32 bits, which is undefined for a number that
  // does not fit.
  const double metres = std::trunc(radius->get<double>());
  if (metres < std::numeric_limits<std::int32_t>::min() || metres > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  const double lng = (*coordinates)[0].get<double>();
  const double lat = (*coordinates)[1].get<double>();
  // A circle that cannot lie on the Earth is skipped by clients too.
  if (lat < -90 || lat > 90 || lng < -180 || lng > 180 || metres < 0) return std::nullopt;
  return Circle{lng, lat, static_cast<std::int32_t>(metres)};
}

// printf's "%.4f": rounded, as long as the number needs.
std::string fixedFour(double value) {
  // The first call only measures. 44.9778 needs 7 characters, so the buffer gets 8 for the
  // terminating zero, which the resize then drops.
  const int length = std::snprintf(nullptr, 0, "%.4f", value);
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), "%.4f", value);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

}  // namespace

std::string md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // A failed digest gives an empty string instead of 32 digits.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr) != 1) return {};
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < size; ++i) {
    // High half of the byte first: 0x3f becomes "3f".
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 15];
  }
  return text;
}

AreaIndex indexAreas(const nlohmann::json& elements) {
  // std::string orders like memcmp: by unsigned byte.
  std::map<std::string, Circle> circles;
  if (elements.is_array()) {
    for (const auto& element : elements) {
      const auto* id = member(element, "id");
      if (!id || !id->is_string() || id->get_ref<const std::string&>().empty()) continue;
      // An unreadable element does not remove an earlier readable one of the same id.
      if (auto circle = circleOf(element)) circles[id->get<std::string>()] = *circle;
    }
  }
  AreaIndex index;
  std::string text;
  for (const auto& [id, circle] : circles) {
    index.ids.insert(id);
    // For example "a,circle,-93.2650,44.9778,50". With no circles the text stays empty, and the
    // checksum is the MD5 of no bytes.
    text += id + ",circle," + fixedFour(circle.lng) + "," + fixedFour(circle.lat) + "," + std::to_string(circle.radius);
  }
  index.checksum = md5Hex(text);
  return index;
}

}  // namespace klaxo::devserver
