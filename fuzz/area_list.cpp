// The server's answer to the areas sync. The engine's signed request is
// answered with the input, which the engine decodes, stores and monitors;
// the same body then goes through the REST client's mapping of an areas page.
#include <nlohmann/json.hpp>

#include "FuzzWorld.h"
#include "Klaxo/LocationProcessor.h"
#include "base/JsonNesting.h"
#include "pembra/Rest/RestClient.h"
#include "pembra/Rest/RestClientManager.h"
#include "pembra/SharedEngine.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  klaxo::fuzz::World::shared();
  klaxo::RestClientManager::setupRestClient(klaxo::fuzz::World::shared().env());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& world = klaxo::fuzz::World::shared();
  const auto body = klaxo::fuzz::textOf(data, size);
  // Fresh tokens each time: virtual time moves on with every input. Presence
  // active, so the areas read become monitored regions.
  world.signIn();
  auto engine = klaxo::SharedEngine::get();
  if (!engine->isPresenceActive()) engine->enableLocationIfPossible();
  world.http().enqueue(klaxo::platform::fake::makeJsonResponse(200, body));
  engine->updateAOIsWithCompletionHandler([](std::vector<klaxo::AOI>) {});
  world.settle();

  // Through the same depth-bounded parse as every server answer.
  auto document = klaxo::parseBoundedJson(body);
  if (!document.is_discarded()) {
    auto client = klaxo::RestClient::shared();
    client->mapResponse({klaxo::HttpMethod::GET, client->urlForPath("areas-of-interest"), 200, std::move(document)});
  }
  return 0;
}
