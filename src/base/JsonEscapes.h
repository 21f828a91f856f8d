#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace klaxo::json {

// JavaScript strings are UTF-16 and may hold half of a surrogate pair (a
// text cut in the middle of an emoji); JSON.stringify writes such a half as
// the escape "\ud800", which is valid JSON that nlohmann refuses. This is the
// text with every such lone escape inside a string (a high one not followed
// by a low one, a low one not preceded by a high one) replaced by "\uFFFD",
// the same length, so the text parses; none when there is nothing to
// replace. Escaped backslashes are respected and nothing outside strings is
// touched.
std::optional<std::string> withLoneSurrogatesReplaced(std::string_view jsonText);

}  // namespace klaxo::json
