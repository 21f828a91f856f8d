#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace klaxo::crypto {

// Standard Base64 with padding and no line breaks.
std::string base64Encode(std::string_view bytes);
// The bytes of a standard Base64 text (padding required, no line breaks);
// none when the text is not one.
std::optional<std::string> base64Decode(std::string_view text);
// The URL- and file-name-safe alphabet ("-" and "_" for "+" and "/") without
// padding, as PKCE and JWTs write bytes.
std::string base64UrlEncode(std::string_view bytes);

}  // namespace klaxo::crypto
