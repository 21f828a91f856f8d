/*
 * Puts a query test in front of the inherited URL match, which is consulted only for URLs that
 * pass it.
 */
#include "pembra/Rest/Mapping/CurrentPageResponseDescriptor.h"

#include <regex>

#include "pembra/Rest/RestUrl.h"

namespace klaxo {

bool CurrentPageResponseDescriptor::queryRefusesCaching(std::string_view url) {
  // "x=1&Q=a" is refused, but "faq=a" is not.
  static const std::regex parameter("(^|&)(q|dnc)=", std::regex::ECMAScript | std::regex::icase);
  const std::string query = RestUrl::query(url).value_or("");
  return std::regex_search(query, parameter);
}

bool CurrentPageResponseDescriptor::matchesUrl(std::string_view url) const {
  return !queryRefusesCaching(url) && ResponseDescriptor::matchesUrl(url);
}

}  // namespace klaxo
