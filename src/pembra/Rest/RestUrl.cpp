/*
 * Resolves references and takes URLs apart as plain text, without decoding them. Resolving drops
 * fragments, splits the base into origin, path and query, then picks the case by how the reference
 * begins. Only references with a path of their own pass through the dot-segment step. The
 * intermediate pieces are views into the caller's text and are copied into a string on return.
 */
#include "pembra/Rest/RestUrl.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace klaxo {
namespace {

std::string_view withoutFragment(std::string_view url) { return url.substr(0, url.find('#')); }

// "scheme:" at the start (a letter, then letters, digits, "+", "-", ".").
bool hasScheme(std::string_view url) {
  if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0]))) return false;
  // A character no scheme may hold, met before any ":", settles it: "users/7:x" is a path,
  // "mailto:x" has a scheme.
  for (char c : url) {
    if (c == ':') return true;
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

// The end of "scheme://authority" in url (0 when url has none).
std::size_t originLength(std::string_view url) {
  const auto separator = url.find("://");
  if (separator == std::string_view::npos) return 0;
  const auto pathStart = url.find_first_of("/?#", separator + 3);
  return pathStart == std::string_view::npos ? url.size() : pathStart;
}

// RFC 3986, section 5.2.4.
std::string removeDotSegments(std::string_view path) {
  std::vector<std::string_view> output;
  const bool absolute = !path.empty() && path.front() == '/';
  std::size_t start = absolute ? 1 : 0;
  bool trailingSlash = false;
  // The "<=" admits the empty segment after a closing slash, so "/a/" yields "a" and "" and joins
  // back to "/a/".
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    const auto segment = path.substr(start, end - start);
    // Only the last segment's value outlives the loop: "/a/b/.." pops "b" and must still end as
    // "/a/".
    trailingSlash = segment == "." || segment == "..";
    if (segment == "..") {
      // A ".." with nothing left to remove is dropped, so "/../x" becomes "/x".
      if (!output.empty()) output.pop_back();
    } else if (segment != ".") {
      output.push_back(segment);
    }
    start = end + 1;
  }
  std::string result = absolute ? "/" : "";
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (i > 0) result += '/';
    result += output[i];
  }
  if (trailingSlash && !output.empty()) result += '/';
  return result;
}

}  // namespace

std::string RestUrl::resolve(std::string_view base, std::string_view reference) {
  // Cut first, so that a bare "#top" becomes empty and resolves to the base itself.
  reference = withoutFragment(reference);
  base = withoutFragment(base);
  if (hasScheme(reference)) return std::string(reference);
  const std::string_view origin = base.substr(0, originLength(base));
  const std::string_view baseRest = base.substr(origin.size());
  const std::string_view basePath = baseRest.substr(0, baseRest.find('?'));
  // Keeps just the base's "scheme:". Without a ":" npos + 1 wraps to 0 and the prefix is empty.
  if (reference.starts_with("//")) return std::string(base.substr(0, base.find(':') + 1)) + std::string(reference);
  if (reference.empty()) return std::string(base);
  if (reference.front() == '?') return std::string(origin) + std::string(basePath) + std::string(reference);

  const std::string_view referencePath = reference.substr(0, reference.find('?'));
  // Kept apart from the path so that dots and slashes inside a query are not treated as segments.
  const std::string_view referenceQuery = reference.substr(referencePath.size());
  std::string merged;
  if (referencePath.starts_with('/')) {
    merged = referencePath;
  } else if (basePath.empty() && !origin.empty()) {
    merged = "/" + std::string(referencePath);
  } else {
    const auto lastSlash = basePath.rfind('/');
    merged = std::string(lastSlash == std::string_view::npos ? "" : basePath.substr(0, lastSlash + 1)) +
             std::string(referencePath);
  }
  return std::string(origin) + removeDotSegments(merged) + std::string(referenceQuery);
}

std::optional<std::string> RestUrl::pathRelativeToBase(std::string_view base, std::string_view url) {
  url = withoutFragment(url);
  if (!url.starts_with(base)) return std::nullopt;
  const std::string_view rest = url.substr(base.size());
  return std::string(rest.substr(0, rest.find('?')));
}

std::optional<std::string> RestUrl::query(std::string_view url) {
  url = withoutFragment(url);
  const auto mark = url.find('?');
  if (mark == std::string_view::npos) return std::nullopt;
  // A "?" at the very end gives an empty text, which differs from none.
  return std::string(url.substr(mark + 1));
}

}  // namespace klaxo
