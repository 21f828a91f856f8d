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

}  // namespace klaxo
