#pragma once

#include <string>
#include <string_view>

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

}  // namespace klaxo
