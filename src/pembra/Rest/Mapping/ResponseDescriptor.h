#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pembra/Rest/Mapping/HttpMethod.h"
#include "pembra/Rest/Mapping/ObjectMapping.h"

namespace klaxo {

// An inclusive range of HTTP status codes.
struct StatusCodeRange {
  int first = 200;
  int last = 299;

  static constexpr StatusCodeRange successful() { return {200, 299}; }
  static constexpr StatusCodeRange clientError() { return {400, 499}; }
  constexpr bool contains(int statusCode) const { return statusCode >= first && statusCode <= last; }
};

// Says which responses a mapping applies to: a set of methods, a path
// pattern below the client's base URL ("users/:userId/devices", where
// ":name" stands for one path segment; none for any path), the key path of
// the mappable content (none for the whole body) and a status-code range.
// Thread safety: built during set-up; only read afterwards.
class ResponseDescriptor {
 public:
  ResponseDescriptor(std::shared_ptr<const ObjectMapping> mapping, HttpMethods methods,
                     std::optional<std::string> pathPattern, std::optional<std::string> keyPath,
                     StatusCodeRange statusCodes);
  virtual ~ResponseDescriptor() = default;

  const ObjectMapping& mapping() const { return *mapping_; }
  HttpMethods methods() const { return methods_; }
  const std::optional<std::string>& pathPattern() const { return pathPattern_; }
  const std::optional<std::string>& keyPath() const { return keyPath_; }
  StatusCodeRange statusCodes() const { return statusCodes_; }

  // The base URL path patterns are relative to; the client sets its own when
  // the descriptor is added to it.
  const std::string& baseUrl() const { return baseUrl_; }
  void setBaseUrl(std::string baseUrl) { baseUrl_ = std::move(baseUrl); }

  // Any URL without a path pattern; otherwise a URL below the base URL whose
  // path relative to it (query ignored) matches the pattern.
  virtual bool matchesUrl(std::string_view url) const;
  // Method, URL and status code all match.
  bool matchesResponse(HttpMethod method, std::string_view url, int statusCode) const;

  // Segment by segment: a ":name" segment matches any non-empty segment,
  // other segments match themselves; leading and trailing "/" are ignored.
  static bool matchesPathPattern(std::string_view pattern, std::string_view path);

 private:
  std::shared_ptr<const ObjectMapping> mapping_;
  HttpMethods methods_;
  std::optional<std::string> pathPattern_;
  std::optional<std::string> keyPath_;
  StatusCodeRange statusCodes_;
  std::string baseUrl_;
};

}  // namespace klaxo
