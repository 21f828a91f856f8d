#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace klaxo::json {

// Whether text is well-formed UTF-8 (no overlong forms, surrogates or code
// points beyond U+10FFFF).
bool isValidUtf8(std::string_view text);

// The value as compact JSON, or none when it cannot be written as JSON: a
// text (or key) that is not UTF-8, or a number that is not finite.
std::optional<std::string> compactText(const nlohmann::json& value);

// The text with each ill-formed UTF-8 sequence (each maximal part of one)
// replaced by U+FFFD, for text read from outside that must become JSON.
std::string withInvalidUtf8Replaced(std::string_view text);

// The value as compact JSON whatever its texts hold: bytes that are not
// UTF-8 are written as U+FFFD instead of throwing, for values that hold
// outside text (device names, server answers) and are written off the
// guarded bridge methods.
std::string lenientText(const nlohmann::json& value);

}  // namespace klaxo::json
