#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace klaxo {

// Every URL of the Klaxo server, built from the "API_URL" preference as stored.
// The base is taken as it is (a base that ends in "/" keeps both slashes, as the
// server has always been called); ids from the script or the server are escaped
// as one path segment and cursors as a query value, so none can change the path.
// An id that would still name another resource once escaped (empty, "." or
// "..", which clients, proxies and servers merge with their neighbours) gives
// no URL at all.
class ApiEndpoints {
 public:
  explicit ApiEndpoints(std::string apiUrl);

  // "<api>/v1/": the base of the REST client's relative paths.
  std::string restBase() const;
  // "<api>/v1/session"
  std::string session() const;
  // "<api>/v1/areas-of-interest?syncedDeviceTypes=<type>"
  std::string areasOfInterest(std::string_view deviceType) const;
  // "<api>/v1/users/<user>/devices", with "?start=<cursor>" when paging on.
  std::optional<std::string> userDevices(std::string_view userId,
                                         std::optional<std::string_view> start = std::nullopt) const;
  // "<api>/v1/users/<user>/devices/<device>"
  std::optional<std::string> userDevice(std::string_view userId, std::string_view deviceId) const;
  // "<api>/v1/tracking-events/<event>/activities"
  std::optional<std::string> trackingEventActivities(std::string_view eventId) const;
  // "<api>/token": the token endpoint has no version segment.
  std::string token() const;

  // False for a URL without a scheme or with bytes no URL may hold unescaped
  // (controls, spaces, non-ASCII, quotes, braces, ...).
  static bool isUsableUrl(std::string_view url);
  // False for an id that cannot stand as one path segment: empty, "." or "..".
  static bool isUsableId(std::string_view id);

 private:
  std::string versioned(std::string_view path) const;

  std::string apiUrl_;
};

}  // namespace klaxo
