/*
 * Turns the server's list and the push text into TransientAOI records. readAreaList hands list
 * elements to areaFromElement from inside the JSON parser's callback, while readPushAreas cuts its
 * text into entries for areaFromPushEntry. Both element readers reject by logging a reason and
 * returning none, and both finish with impossibleCircle, so the two sources accept the same range
 * of centres and radii.
 */
#include "records/AreaDecoding.h"

#include <cmath>
#include <limits>

#include "base/JsonNesting.h"
#include "base/Log.h"
#include "base/Text.h"

namespace klaxo {
namespace {

// Why a centre or radius cannot be a circle on the Earth, or none when it can.
// Such an area would be monitored where nobody can be, or everywhere.
std::optional<std::string> impossibleCircle(double lat, double lng, std::int32_t radius) {
  // isfinite is needed because NaN would slip through the range comparisons, which are false for
  // it. The bounds themselves are accepted, such as latitude 90 or longitude -180, and so is a
  // radius of 0.
  if (!std::isfinite(lat) || lat < -90 || lat > 90) return "with a latitude outside -90 to 90";
  if (!std::isfinite(lng) || lng < -180 || lng > 180) return "with a longitude outside -180 to 180";
  if (radius < 0) return "with a negative radius";
  return std::nullopt;
}

}  // namespace

std::optional<TransientAOI> areaFromElement(const nlohmann::json& element) {
  auto reject = [&](const std::string& why) -> std::optional<TransientAOI> {
    Log::error("Skipping area of interest " + why + ": " + text::shortened(element.dump()));
    return std::nullopt;
  };
  if (!element.is_object()) return reject("that is not an object");
  auto id = element.find("id");
  if (id == element.end() || !id->is_string()) return reject("without a text id");
  if (id->get_ref<const std::string&>().empty()) return reject("with an empty id");
  auto geometryValue = element.find("geometryValue");
  if (geometryValue == element.end() || !geometryValue->is_object()) return reject("without its geometryValue");
  auto geometry = geometryValue->find("geometry");
  if (geometry == geometryValue->end() || !geometry->is_object()) return reject("without its geometry");
  auto coordinates = geometry->find("coordinates");
  if (coordinates == geometry->end() || !coordinates->is_array() || coordinates->size() < 2 ||
      !(*coordinates)[0].is_number() || !(*coordinates)[1].is_number()) {
    return reject("without its coordinates");
  }
  auto properties = geometryValue->find("properties");
  if (properties == geometryValue->end() || !properties->is_object()) return reject("without its properties");
  auto radius = properties->find("radiusInM");
  if (radius == properties->end() || !radius->is_number()) return reject("without its radiusInM");
  // The fraction is cut toward zero: 150.9 becomes 150, and -0.5 becomes 0, which then passes the
  // sign check in impossibleCircle.
  const double metres = std::trunc(radius->get<double>());
  // Checked while still a double, since converting one that does not fit into 32 bits is
  // undefined.
  if (metres < std::numeric_limits<std::int32_t>::min() || metres > std::numeric_limits<std::int32_t>::max()) {
    return reject("with a radius outside 32 bits");
  }
  TransientAOI area;
  area.id = id->get<std::string>();
  // A missing or non-text name does not reject the area; it stays unset, and AreaStore then keeps
  // the name already stored.
  auto name = element.find("name");
  if (name != element.end() && name->is_string()) area.name = name->get<std::string>();
  // Longitude comes first: [13.4, 52.5] gives lng 13.4 and lat 52.5. Further numbers in the array
  // are ignored.
  area.lng = (*coordinates)[0].get<double>();
  area.lat = (*coordinates)[1].get<double>();
  area.radius = static_cast<std::int32_t>(metres);
  if (auto why = impossibleCircle(area.lat, area.lng, area.radius)) return reject(*why);
  return area;
}

// Each element of the list is converted as soon
// as it has been read and then dropped, so a long list is never held whole.
std::optional<std::vector<TransientAOI>> readAreaList(const std::string& body) {
  using Event = nlohmann::json::parse_event_t;
  // The parser reports root keys, and the brackets of an array directly under them, at depth 1,
  // and that array's elements at depth 2. For {"data": [{"id": "a"}]} the key "data" comes at 1
  // and the element's object_end at 2.
  constexpr int kListDepth = 1;
  constexpr int kElementDepth = 2;
  std::vector<TransientAOI> records;
  bool lastRootKeyIsData = false;
  bool inList = false;
  bool tooDeep = false;
  auto readElement = [&](int depth, Event event, nlohmann::json& parsed) {
    // Past the bound every value is dropped, so nothing deep is ever built.
    tooDeep = tooDeep || startsTooDeep(depth, event);
    if (tooDeep) return false;
    if (depth == kListDepth && event == Event::key) {
      lastRootKeyIsData = parsed == "data";
      // A repeated "data" replaces the earlier one, as in the document.
      if (lastRootKeyIsData) records.clear();
    } else if (depth == kListDepth && event == Event::array_start) {
      inList = lastRootKeyIsData;
    } else if (depth == kListDepth && event == Event::array_end) {
      inList = false;
    } else if (inList && depth == kElementDepth &&
               (event == Event::object_end || event == Event::array_end || event == Event::value)) {
      if (auto record = areaFromElement(parsed)) {
        if (Log::isVerboseEnabled()) {
          Log::verbose("Creating TransientAoI from REST API: " + record->description());
        }
        records.push_back(std::move(*record));
      }
      // False makes the parser drop the element, so the list in the finished document stays an
      // empty array.
      return false;
    }
    return true;
  };
  // With exceptions turned off, malformed JSON gives a discarded value, which is not an object, so
  // a body cut off midway returns none even if some records were already read.
  auto document = nlohmann::json::parse(body, readElement, false);
  if (tooDeep) {
    Log::error("The areas answer nests more than " + std::to_string(kMaxJsonNesting) + " levels");
    return std::nullopt;
  }
  auto list = document.is_object() ? document.find("data") : document.end();
  if (!document.is_object() || list == document.end() || !list->is_array()) return std::nullopt;
  return records;
}

std::optional<TransientAOI> areaFromPushEntry(const std::string& entry) {
  auto reject = [&](const std::string& why) -> std::optional<TransientAOI> {
    Log::error("Skipping push area of interest " + why + ": " + text::shortened(entry));
    return std::nullopt;
  };
  // The entry "a1,circle,13.4050,52.5200,150" gives id a1, lng 13.405, lat 52.52 and radius 150.
  // The second field is not examined, and fields after the fifth are ignored.
  auto fields = text::split(entry, ',');
  if (fields.size() < 5) return reject("with fewer than five fields");
  if (fields[0].empty()) return reject("with an empty id");
  auto lng = text::parseWhole<double>(fields[2]);
  auto lat = text::parseWhole<double>(fields[3]);
  if (!lng || !lat) return reject("with an unreadable coordinate");
  // Separates a number too large for 32 bits from unreadable text in the log; either way the entry
  // is rejected.
  std::errc failure{};
  auto radius = text::parseWhole<std::int32_t>(fields[4], &failure);
  if (!radius) {
    return reject(failure == std::errc::result_out_of_range ? "with a radius outside 32 bits"
                                                            : "with an unreadable radius");
  }
  if (auto why = impossibleCircle(*lat, *lng, *radius)) return reject(*why);
  TransientAOI area;
  area.id = fields[0];
  area.lng = *lng;
  area.lat = *lat;
  area.radius = *radius;
  return area;
}

PushAreas readPushAreas(const std::optional<std::string>& pushData) {
  PushAreas push;
  if (!pushData || text::containsOnly(*pushData, " \t")) return push;
  const auto entries = text::split(*pushData, '|');
  // Counted before decoding, so when one of three entries is rejected, entries is 3 while areas
  // holds 2.
  push.entries = entries.size();
  for (const auto& entry : entries) {
    if (Log::isVerboseEnabled()) Log::verbose("Creating partial AoI from push data: " + entry);
    if (auto record = areaFromPushEntry(entry)) {
      if (Log::isVerboseEnabled()) Log::verbose("Created partial AoI from push data: " + record->name.value_or(""));
      push.areas.push_back(std::move(*record));
    }
  }
  return push;
}

}  // namespace klaxo
