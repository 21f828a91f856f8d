#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace klaxo {

// The little URL arithmetic of the REST client, on URL texts.
class RestUrl {
 public:
  RestUrl() = delete;

  // Resolves a reference against base as links are resolved (RFC 3986,
  // section 5.2, without fragments): an absolute URL stands for itself, "/x"
  // replaces the base's path, "?q" its query, and any other path is placed
  // below the base's last "/", with "." and ".." segments removed.
  // Example: "users/7/devices" against "https://h/api/v1/" gives
  // "https://h/api/v1/users/7/devices".
  static std::string resolve(std::string_view base, std::string_view reference);
  // The part of url's path below base, without query or fragment, when url
  // begins with base; none otherwise.
  static std::optional<std::string> pathRelativeToBase(std::string_view base, std::string_view url);
  // The text after "?" up to any "#"; none when url has no "?".
  static std::optional<std::string> query(std::string_view url);
};

}  // namespace klaxo
