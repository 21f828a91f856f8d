/*
 * Builds request URLs by joining the stored base, a version segment and a path whose variable
 * parts are escaped beforehand. The methods that put an id in the path test it first and give no
 * URL when it fails. The base itself is not checked while building, so callers test it or the
 * finished URL with isUsableUrl before sending.
 */
#include "pembra/Rest/ApiEndpoints.h"

#include "base/UrlEncoding.h"

namespace klaxo {

namespace {
constexpr std::string_view kVersion = "v1";

std::string segment(std::string_view text) { return percentEncode(text, UrlPart::PathSegment); }
}  // namespace

ApiEndpoints::ApiEndpoints(std::string apiUrl) : apiUrl_(std::move(apiUrl)) {}

std::string ApiEndpoints::versioned(std::string_view path) const {
  std::string url = apiUrl_;
  url += '/';
  url += kVersion;
  url += '/';
  // Appended unescaped: encoding the whole path here would also change the slashes and the "?"
  // that structure it.
  url += path;
  return url;
}

std::string ApiEndpoints::restBase() const { return versioned(""); }

std::string ApiEndpoints::session() const { return versioned("session"); }

std::string ApiEndpoints::areasOfInterest(std::string_view deviceType) const {
  return versioned("areas-of-interest?syncedDeviceTypes=" + percentEncode(deviceType, UrlPart::QueryValue));
}

std::optional<std::string> ApiEndpoints::userDevices(std::string_view userId,
                                                     std::optional<std::string_view> start) const {
  if (!isUsableId(userId)) return std::nullopt;
  std::string url = versioned("users/" + segment(userId) + "/devices");
  // Presence decides, not content: an empty cursor still adds "?start=".
  if (start) url += "?start=" + percentEncode(*start, UrlPart::QueryValue);
  return url;
}

std::optional<std::string> ApiEndpoints::userDevice(std::string_view userId, std::string_view deviceId) const {
  if (!isUsableId(userId) || !isUsableId(deviceId)) return std::nullopt;
  return versioned("users/" + segment(userId) + "/devices/" + segment(deviceId));
}

std::optional<std::string> ApiEndpoints::trackingEventActivities(std::string_view eventId) const {
  if (!isUsableId(eventId)) return std::nullopt;
  return versioned("tracking-events/" + segment(eventId) + "/activities");
}

bool ApiEndpoints::isUsableId(std::string_view id) { return !id.empty() && id != "." && id != ".."; }

std::string ApiEndpoints::token() const { return apiUrl_ + "/token"; }

bool ApiEndpoints::isUsableUrl(std::string_view url) {
  // A base of "host" gives "host/v1/session", which is refused here.
  if (url.find("://") == std::string_view::npos) return false;
  for (unsigned char c : url) {
    // Refuses bytes 0x00 to 0x20 and 0x7F upward, so an "é" in UTF-8 (0xC3 0xA9) fails on its
    // first byte.
    if (c <= 0x20 || c >= 0x7f) return false;
    if (std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

}  // namespace klaxo
