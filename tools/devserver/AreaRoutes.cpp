/*
 * Serves the areas of interest to signed-in clients and lets the admin interface replace them.
 * Both admin POST routes, one taking a given list and one generating it from a few settings, end
 * in AreaStore::replace, so the new list takes the place of the old one as a whole. The client
 * route reads the same store and shows the change on its next request.
 */
#include "HttpHelpers.h"
#include "Routes.h"

namespace klaxo::devserver {
namespace {

using httplib::Request;
using httplib::Response;

// {count, seed?, centre?: {lat, lng}, spread?} over the defaults.
std::optional<AreaGeneration> generationFrom(const nlohmann::json& document) {
  AreaGeneration settings;
  auto count = numberField(document, "count");
  // count is the only required field. The range is checked on the number before the cast; 0 is
  // allowed and gives an empty list, and 2.9 gives 2.
  if (!count || *count < 0 || *count > 100000) return std::nullopt;
  settings.count = static_cast<std::size_t>(*count);
  if (auto seed = numberField(document, "seed")) settings.seed = static_cast<std::uint64_t>(*seed);
  auto centre = document.find("centre");
  // Latitude and longitude are taken separately, so a centre with only "lat" keeps the default
  // longitude. A centre that is not an object is ignored.
  if (centre != document.end() && centre->is_object()) {
    if (auto lat = numberField(*centre, "lat")) settings.centreLatitude = *lat;
    if (auto lng = numberField(*centre, "lng")) settings.centreLongitude = *lng;
  }
  if (auto spread = numberField(document, "spread")) settings.spreadDegrees = *spread;
  return settings;
}

void addAreaAdminRoutes(Router& router, ServerContext& context) {
  router.adminGet("/_admin/areas",
                  [&context](const Request&, Response& response) { sendJson(response, 200, context.areas.all()); });
  router.adminPost("/_admin/areas", [&context](const Request& request, Response& response) {
    const auto document = parseJsonBody(request);
    const auto list = document ? AreaStore::listFrom(*document) : std::nullopt;
    if (!list) return sendError(response, 400, "a JSON array of areas or {\"data\": [...]} is required");
    // Copied, not moved, because the answer still needs the size of the list.
    context.areas.replace(*list);
    sendJson(response, 200, {{"count", list->size()}});
  });
  router.adminPost("/_admin/areas/generate", [&context](const Request& request, Response& response) {
    const auto document = parseJsonBody(request);
    // generationFrom calls find on the document and compares with its end, so only objects are let
    // through.
    const auto settings = document && document->is_object() ? generationFrom(*document) : std::nullopt;
    if (!settings) return sendError(response, 400, "a JSON object with \"count\" (0 to 100000) is required");
    auto list = AreaStore::generate(*settings);
    // Counted before the list is moved into the store.
    const auto count = list.size();
    context.areas.replace(std::move(list));
    sendJson(response, 200, {{"count", count}});
  });
}

}  // namespace

// GET /v1/areas-of-interest: every area, whatever device types are asked for.
void addAreaRoutes(Router& router, ServerContext& context) {
  router.get("/v1/areas-of-interest", [&context](const Request& request, Response& response) {
    // When requireUser returns false the handler ends here, so the areas are not sent.
    if (!requireUser(request, response, context.auth)) return;
    sendJson(response, 200, {{"data", context.areas.all()}});
  });
  addAreaAdminRoutes(router, context);
}

}  // namespace klaxo::devserver
