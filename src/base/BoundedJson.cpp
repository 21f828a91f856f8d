#include "base/BoundedJson.h"

namespace klaxo {

nlohmann::json parseBoundedJson(std::string_view text, int maxDepth) {
  bool tooDeep = false;
  // Once too deep, every value is dropped, so nothing deep is ever built.
  auto parsed = nlohmann::json::parse(
      text,
      [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        tooDeep = tooDeep || startsTooDeep(depth, event, maxDepth);
        return !tooDeep;
      },
      false);
  if (tooDeep) return nlohmann::json(nlohmann::json::value_t::discarded);
  return parsed;
}

}  // namespace klaxo
