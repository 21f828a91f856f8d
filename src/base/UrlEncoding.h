#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace klaxo {

// Where a piece of text goes in a URL; it decides which bytes stay as they are.
enum class UrlPart {
  // One path segment: everything but RFC 3986 "pchar" is escaped, so "/", "?",
  // "#" and "%" cannot add segments, a query or a fragment.
  PathSegment,
  // A query value or a form field: only the unreserved characters stay.
  QueryValue,
};

// `text` with every byte the part cannot carry written as "%XX" (upper case).
std::string percentEncode(std::string_view text, UrlPart part);

// `text` with every "%XX" turned back into its byte (and "+" into a space when
// plusIsSpace, as forms write it); none when a "%" is not followed by two
// hexadecimal digits.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace);

// The name/value pairs of a query or form text ("a=1&b=x%20y"), in order,
// decoded; a field without "=" has an empty value and empty fields are
// skipped. None when a field does not decode or there are more than
// maxFields fields.
std::optional<std::vector<std::pair<std::string, std::string>>> parseQuery(std::string_view text,
                                                                           std::size_t maxFields);

}  // namespace klaxo
