// The token endpoint's answer to a refresh. The first byte picks the status,
// the rest is the body. The answer goes where a real one goes: into the auth
// state, the keychain item and the context handed to the script.
#include <array>

#include "FuzzWorld.h"
#include "modules/KLX.h"
#include "pembra/Rest/OAuth/OAuth2Utils.h"

namespace {
constexpr std::array<int, 8> kStatuses = {200, 201, 400, 401, 429, 500, 503, 302};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto& world = klaxo::fuzz::World::shared();
  const int status = kStatuses[data[0] % kStatuses.size()];
  // Expired an hour ago, so the next signed request refreshes first.
  const auto hourAgo = static_cast<std::int64_t>((world.env().clock->secondsSince1970() - 3600) * 1000);
  klaxo::OAuth2Utils::setAuthorization(klaxo::OAuth2Utils::authToKeychain("access", "refresh", hourAgo, "all"));
  world.http().enqueue(klaxo::platform::fake::makeJsonResponse(status, klaxo::fuzz::textOf(data + 1, size - 1)));
  klaxo::OAuth2Utils::getAuthorization()->authorizeRequest({}, [](klaxo::platform::HttpRequest, auto) {});
  world.settle();

  (void)klaxo::KLX::resolveAuthorizationContext();
  (void)klaxo::Authorization::loadFromKeychain(world.env(), klaxo::OAuth2Utils::kKeychainItem);
  return 0;
}
