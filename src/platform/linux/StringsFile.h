#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace klaxo::platform::linux_adapter {

// Parses a ".strings" table: "key" = "value"; entries with /* */ and //
// comments and the escapes \" \\ \n \t \r and \Uxxxx. UTF-8 text, with or
// without a byte-order mark. None when the text is malformed.
std::optional<std::map<std::string, std::string>> parseStringsFile(std::string_view text);

}  // namespace klaxo::platform::linux_adapter
