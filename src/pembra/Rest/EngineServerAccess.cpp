#include "pembra/Rest/EngineServerAccess.h"

#include "pembra/Rest/ApiEndpoints.h"
#include "pembra/Rest/OAuth/OAuth2Utils.h"

namespace klaxo {
namespace {

// The areas this kind of device monitors.
constexpr const char* kSyncedDeviceType = "desktop";

}  // namespace

bool RestAreaServer::fetchAreas(Answer answer) {
  const std::string url = ApiEndpoints(preferences_.apiUrl()).areasOfInterest(kSyncedDeviceType);
  if (!ApiEndpoints::isUsableUrl(url)) return false;
  // A GET with the default 60 s limit.
  OAuth2Utils::fetcherServiceForRequest(platform::HttpRequest{.url = url}, RequestForm::ReadOnly)
      .beginFetch(std::move(answer));
  return true;
}

TrackingServer::Address RestTrackingServer::activitiesAddress(const std::string& eventId) {
  // The identifier comes from the script and the server: it is one path
  // segment, so "../x" cannot reach another path, and ".." gives no URL.
  auto url = ApiEndpoints(preferences_.apiUrl()).trackingEventActivities(eventId);
  if (!url) return {.kind = Address::Kind::NamesNoResource};
  if (!ApiEndpoints::isUsableUrl(*url)) return {.kind = Address::Kind::NoServer};
  return {.kind = Address::Kind::Usable, .url = std::move(*url)};
}

void RestTrackingServer::postActivity(const std::string& url, std::string body, Answer answer) {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.timeout = platform::Seconds(60);
  request.addHeader("Content-Type", "application/json");
  request.addHeader("Accept", "application/json");
  request.body = std::move(body);
  OAuth2Utils::fetcherServiceForRequest(std::move(request), RequestForm::ReadOnly)
      .beginFetchWithResponse(std::move(answer));
}

}  // namespace klaxo
