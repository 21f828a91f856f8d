#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace klaxo {

// JSON from the server is read with a bound on nesting: a deeper document
// would make every later copy, comparison and dump of it recurse that deep
// and overflow the stack. No answer the core reads nests more than a few
// levels.
inline constexpr int kMaxJsonDepth = 64;

// The document, or a discarded value (is_discarded()) when the text is not
// JSON or nests more than maxDepth arrays and objects inside each other.
// Parsing itself does not recurse, whatever the input.
nlohmann::json parseBoundedJson(std::string_view text, int maxDepth = kMaxJsonDepth);

// Whether an array or object that starts at the parser's callback depth
// (the number of containers around it) goes beyond maxDepth.
constexpr bool startsTooDeep(int depth, nlohmann::json::parse_event_t event, int maxDepth = kMaxJsonDepth) {
  return depth >= maxDepth &&
         (event == nlohmann::json::parse_event_t::object_start || event == nlohmann::json::parse_event_t::array_start);
}

}  // namespace klaxo
