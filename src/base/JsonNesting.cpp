#include "base/JsonNesting.h"

#include <utility>
#include <vector>

namespace klaxo {

bool nestingExceeds(const nlohmann::json& value, std::size_t limit) {
  // Each entry is a container and the number of containers it sits in, itself included.
  std::vector<std::pair<const nlohmann::json*, std::size_t>> pending;
  if (value.is_structured()) pending.emplace_back(&value, 1);
  while (!pending.empty()) {
    auto [container, level] = pending.back();
    pending.pop_back();
    if (level > limit) return true;
    for (const auto& element : *container) {
      if (element.is_structured()) pending.emplace_back(&element, level + 1);
    }
  }
  return false;
}

BoundedJson parseWithNestingBound(std::string_view text, std::size_t limit) {
  BoundedJson parsed;
  using Event = nlohmann::json::parse_event_t;
  // depth is the number of containers around the event; a container opened
  // at depth d is nested d + 1 deep. Dropping it skips everything inside.
  auto bound = [&parsed, limit](int depth, Event event, nlohmann::json&) {
    if (!startsTooDeep(depth, event, limit)) return true;
    parsed.tooDeep = true;
    return false;
  };
  parsed.value = nlohmann::json::parse(text.begin(), text.end(), bound, false);
  return parsed;
}

nlohmann::json parseBoundedJson(std::string_view text, std::size_t limit) {
  auto parsed = parseWithNestingBound(text, limit);
  if (parsed.tooDeep) return nlohmann::json(nlohmann::json::value_t::discarded);
  return std::move(parsed.value);
}

}  // namespace klaxo
