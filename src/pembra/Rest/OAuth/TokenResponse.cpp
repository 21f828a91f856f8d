/*
 * Turns OAuth token parameters into a response with an absolute expiry date, and converts that
 * response to and from a JSON archive. The relative "expires_in" is resolved once, on receipt; the
 * archive carries the resulting date, so reloading it later does not extend the token's life.
 */
#include "pembra/Rest/OAuth/TokenResponse.h"

#include <algorithm>
#include <cmath>

#include "base/JsonReaders.h"
#include "base/Time.h"

namespace klaxo {
namespace {
// Expiry times are kept within a century of 1970 and of now: the clock's
// nanosecond count cannot hold much more, and no token lives that long.
constexpr double kLongestSpanSeconds = 100.0 * 365 * 24 * 3600;

// The limit is 3153600000 seconds, so 1e12 becomes that value. NaN would pass through the clamp,
// which is why callers test for finite numbers first.
double bounded(double seconds) { return std::clamp(seconds, -kLongestSpanSeconds, kLongestSpanSeconds); }

}  // namespace

TokenResponse TokenResponse::fromParameters(const nlohmann::json& parameters, platform::WallTime now) {
  TokenResponse response;
  if (!parameters.is_object()) return response;
  response.parameters = parameters;
  response.accessToken = json::text(parameters, "access_token");
  response.refreshToken = json::text(parameters, "refresh_token");
  response.scope = json::text(parameters, "scope");
  response.tokenType = json::text(parameters, "token_type");
  auto expiresIn = json::number(parameters, "expires_in");
  if (expiresIn && std::isfinite(*expiresIn)) {
    // 3600 gives an expiry one hour after now; a negative count gives a date already past. A
    // missing or non-finite count leaves the date empty.
    response.accessTokenExpirationDate = now + time::toDuration(Seconds(bounded(*expiresIn)));
  }
  return response;
}

nlohmann::json TokenResponse::toArchive() const {
  nlohmann::json archive = {{"parameters", parameters}};
  // Absent fields are left out, not written as null.
  if (accessToken) archive["accessToken"] = *accessToken;
  if (refreshToken) archive["refreshToken"] = *refreshToken;
  if (accessTokenExpirationDate) archive["expiresAt"] = time::secondsSince1970(*accessTokenExpirationDate);
  if (scope) archive["scope"] = *scope;
  if (tokenType) archive["tokenType"] = *tokenType;
  return archive;
}

std::optional<TokenResponse> TokenResponse::fromArchive(const nlohmann::json& archive) {
  if (!archive.is_object()) return std::nullopt;
  TokenResponse response;
  response.parameters = archive.value("parameters", nlohmann::json::object());
  response.accessToken = json::text(archive, "accessToken");
  response.refreshToken = json::text(archive, "refreshToken");
  response.scope = json::text(archive, "scope");
  response.tokenType = json::text(archive, "tokenType");
  auto expiresAt = archive.find("expiresAt");
  if (expiresAt != archive.end()) {
    // An unusable expiry rejects the whole archive, so the token is not taken for one without an
    // expiry. A missing one is accepted.
    if (!expiresAt->is_number() || !std::isfinite(expiresAt->get<double>())) return std::nullopt;
    response.accessTokenExpirationDate = time::fromSecondsSince1970(bounded(expiresAt->get<double>()));
  }
  return response;
}

}  // namespace klaxo
