// The session document: as the script hands it over with the context (the
// preferences are loaded from it) and as the server answers GET session and
// the user's domain list (the REST client maps it to records).
#include <nlohmann/json.hpp>

#include "FuzzWorld.h"
#include "pembra/Rest/RestClient.h"
#include "pembra/Rest/RestClientManager.h"
#include "preferences/AppPreferences.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  klaxo::fuzz::World::shared();
  klaxo::RestClientManager::setupRestClient();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto document = nlohmann::json::parse(data, data + size, nullptr, false);
  if (document.is_discarded()) return 0;
  if (document.is_object()) {
    try {
      klaxo::AppPreferences::loadFromSessionJSON(document);
    } catch (const klaxo::SessionFormatError&) {
      // A wrongly typed value is refused; that is the expected outcome.
    }
  }
  auto client = klaxo::RestClient::shared();
  for (const char* path : {"session", "users/u1/domains"}) {
    client->mapResponse({klaxo::HttpMethod::GET, client->urlForPath(path), 200, document});
  }
  return 0;
}
