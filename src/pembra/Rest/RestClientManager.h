#pragma once

#include <cstddef>
#include <string>

#include "pembra/Rest/Mapping/CompoundValueTransformer.h"
#include "pembra/Rest/Mapping/ObjectMapping.h"

namespace klaxo {
namespace platform {
class Env;
}  // namespace platform

// Sets up the process-wide REST client for the Klaxo API and the local
// object store. Class operations only.
class RestClientManager {
 public:
  RestClientManager() = delete;

  // Builds the client below "<apiUrl>/v1/" with its mappings and
  // descriptors, opens the object store "KlaxoMobile.sqlite" in the
  // documents directory and installs the client as RestClient::shared().
  // Launch calls it once, on the main thread, after the authorization has
  // been restored and before the script host starts; a second call replaces
  // the shared client with a new one.
  static void setupRestClient(platform::Env& env);

  // Every later request of the shared client carries the header
  // "X-Tarvel-Domain: <domainId>". Does nothing before set-up.
  static void updateDomain(const std::string& domainId);

  // An attribute mapping from "geometryValue.geometry.coordinates" to
  // destinationKeyPath whose transformer picks element index of the
  // coordinates (0: longitude, 1: latitude).
  static AttributeMapping buildCoordinateMapping(const std::string& destinationKeyPath, std::size_t index);

  // "<apiUrl>/v1/"; an apiUrl that already ends in "/" keeps both slashes.
  static std::string baseUrlForApiUrl(const std::string& apiUrl);

  // Removes every ISO 8601 date formatter among the chain's text-to-date
  // transformers and puts the client's ISO 8601 timestamp transformer first.
  static void replaceDateFormatters(CompoundValueTransformer& chain);
};

}  // namespace klaxo
