// The session document: as the script hands it over with the context (the
// preferences are loaded from it) and as the server answers GET session and
// the user's domain list (the REST client maps it to records).
#include <nlohmann/json.hpp>

#include "FuzzWorld.h"
#include "base/JsonNesting.h"
#include "pembra/Rest/RestClient.h"
#include "pembra/Rest/RestClientManager.h"
#include "preferences/AppPreferences.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  klaxo::fuzz::World::shared();
  klaxo::RestClientManager::setupRestClient(klaxo::fuzz::World::shared().env());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Documents reach these readers through a depth-bounded parse (the
  // bridge's line, a server answer); the REST client's mapping copies values
  // recursively and relies on that bound.
  auto document = klaxo::parseBoundedJson(std::string_view(reinterpret_cast<const char*>(data), size));
  if (document.is_discarded()) return 0;
  if (document.is_object()) {
    try {
      klaxo::AppPreferences::installed().loadFromSessionJSON(document);
    } catch (const klaxo::SessionFormatError&) {
      // A wrongly typed value is refused; that is the expected outcome.
    }
  }
  auto client = klaxo::RestClient::shared();
  klaxo::MappableResponse response{klaxo::HttpMethod::GET, {}, 200, std::move(document)};
  for (const char* path : {"session", "users/u1/domains"}) {
    response.url = client->urlForPath(path);
    client->mapResponse(response);
  }
  return 0;
}
