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

namespace {

// Whether brackets outside strings nest deeper than limit. For a JSON text
// that is its nesting; for any other text it is at least the nesting the
// parser reaches before it gives up, so "no" proves the bound holds.
bool bracketsNestDeeperThan(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;  // an escaped character never ends the string
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

BoundedJson parseWithNestingBound(std::string_view text, std::size_t limit) {
  // Nearly every text is far within the bound; a scan of its bytes proves
  // that for much less than a parse that checks every event costs.
  if (!bracketsNestDeeperThan(text, limit)) {
    return BoundedJson{.value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false)};
  }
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
