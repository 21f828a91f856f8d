#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

namespace klaxo {

// Nesting is counted in containers: 7 and "x" have nesting 0, [] has 1,
// {"a": [1]} has 2. Outside input is held to a nesting bound so that no
// recursive walk over it (copying, comparing, writing) can exhaust the stack.

// True when value nests containers deeper than limit. Walks without recursion.
bool nestingExceeds(const nlohmann::json& value, std::size_t limit);

// A JSON text parsed with a nesting bound. Containers beyond the bound are
// never built (the parse itself does not recurse); tooDeep then says so, and
// value holds what was above the bound. value is discarded when the text is
// not JSON.
struct BoundedJson {
  nlohmann::json value;
  bool tooDeep = false;
};
BoundedJson parseWithNestingBound(std::string_view text, std::size_t limit);

// The nesting allowed in documents from outside (server answers, stored
// files): no document the core reads nests more than a few levels.
inline constexpr std::size_t kMaxJsonNesting = 64;

// A document from outside, or a discarded value (is_discarded()) when the
// text is not JSON or nests deeper than limit.
nlohmann::json parseBoundedJson(std::string_view text, std::size_t limit = kMaxJsonNesting);

// For parse callbacks that read a document piece by piece: whether an event
// at the parser's callback depth (the containers around it) opens a container
// nested deeper than limit.
constexpr bool startsTooDeep(int depth, nlohmann::json::parse_event_t event, std::size_t limit = kMaxJsonNesting) {
  return (event == nlohmann::json::parse_event_t::object_start ||
          event == nlohmann::json::parse_event_t::array_start) &&
         static_cast<std::size_t>(depth) >= limit;
}

}  // namespace klaxo
