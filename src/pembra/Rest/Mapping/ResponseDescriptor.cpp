/*
 * Decides whether a response belongs to a descriptor by method, status code and URL path. The URL
 * is reduced to a path, and path and pattern are then split into segments and compared one by one.
 */
#include "pembra/Rest/Mapping/ResponseDescriptor.h"

#include <vector>

#include "pembra/Rest/RestUrl.h"

namespace klaxo {
namespace {

// The result is a view into the argument; "/" becomes empty.
std::string_view trimSlashes(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  return path;
}

// Outer slashes vanish but inner empty segments stay: "/a//b/" gives "a", "" and "b". The views
// need the text behind path to stay alive.
std::vector<std::string_view> segmentsOf(std::string_view path) {
  std::vector<std::string_view> segments;
  path = trimSlashes(path);
  // Without this, an empty path would yield one empty segment instead of none.
  if (path.empty()) return segments;
  std::size_t start = 0;
  while (true) {
    const auto end = path.find('/', start);
    segments.push_back(path.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return segments;
    start = end + 1;
  }
}

// The path of an absolute URL (after "scheme://authority"), without query.
std::string pathOfUrl(std::string_view url) {
  // Cut first, so that a "://" or a slash inside a query is not mistaken for part of the address.
  url = url.substr(0, url.find_first_of("?#"));
  const auto separator = url.find("://");
  if (separator == std::string_view::npos) return std::string(url);
  const auto pathStart = url.find('/', separator + 3);
  return pathStart == std::string_view::npos ? std::string() : std::string(url.substr(pathStart));
}

}  // namespace

ResponseDescriptor::ResponseDescriptor(std::shared_ptr<const ObjectMapping> mapping, HttpMethods methods,
                                       std::optional<std::string> pathPattern, std::optional<std::string> keyPath,
                                       StatusCodeRange statusCodes)
    : mapping_(std::move(mapping)),
      methods_(methods),
      pathPattern_(std::move(pathPattern)),
      keyPath_(std::move(keyPath)),
      statusCodes_(statusCodes) {}

bool ResponseDescriptor::matchesUrl(std::string_view url) const {
  if (!pathPattern_) return true;
  // Without a base URL the pattern is matched against the URL's own path.
  const auto relative = baseUrl_.empty() ? std::optional(pathOfUrl(url)) : RestUrl::pathRelativeToBase(baseUrl_, url);
  // No relative path means no match.
  return relative && matchesPathPattern(*pathPattern_, *relative);
}

bool ResponseDescriptor::matchesResponse(HttpMethod method, std::string_view url, int statusCode) const {
  return methods_.contains(method) && statusCodes_.contains(statusCode) && matchesUrl(url);
}

// "users/:id" matches "/users/7" but not "/users" or "/users/7/x", since the segment counts must
// agree.
bool ResponseDescriptor::matchesPathPattern(std::string_view pattern, std::string_view path) {
  const auto patternSegments = segmentsOf(pattern);
  const auto pathSegments = segmentsOf(path);
  if (patternSegments.size() != pathSegments.size()) return false;
  for (std::size_t i = 0; i < patternSegments.size(); ++i) {
    const bool parameter = patternSegments[i].starts_with(':');
    // A ":" segment takes any non-empty text; others must be equal, including case.
    if (parameter ? pathSegments[i].empty() : patternSegments[i] != pathSegments[i]) return false;
  }
  return true;
}

}  // namespace klaxo
