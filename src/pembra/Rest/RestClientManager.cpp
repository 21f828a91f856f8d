/*
 * Builds the process's REST client from the API URL preference and teaches it which responses
 * become which records. Set-up creates the client, registers the error, device, area, session and
 * domain descriptors, installs the client as the shared one and exchanges its date formatters.
 * Afterwards updateDomain works on whichever client is installed, so it has an effect only once
 * set-up has run. Path patterns are relative to the client's base URL.
 */
#include "pembra/Rest/RestClientManager.h"

#include <fmt/format.h>

#include <memory>

#include "pembra/Rest/ApiEndpoints.h"
#include "pembra/Rest/Mapping/ArrayElementTransformer.h"
#include "pembra/Rest/Mapping/ISO8601DateFormatter.h"
#include "pembra/Rest/Mapping/ISO8601TimestampTransformer.h"
#include "pembra/Rest/RestClient.h"
#include "platform/Env.h"
#include "platform/ObjectStore.h"
#include "platform/logging/Logging.h"
#include "preferences/AppPreferences.h"

namespace klaxo {
namespace {

using Mapping = std::shared_ptr<ObjectMapping>;

Mapping makeMapping(RecordClass objectClass, const std::vector<std::string>& keys) {
  auto mapping = std::make_shared<ObjectMapping>(objectClass);
  mapping->addAttributeMappingsFromArray(keys);
  return mapping;
}

// An absent pathPattern leaves the path unrestricted, and an absent keyPath maps the whole body.
void addDescriptor(RestClient& client, Mapping mapping, HttpMethods methods, std::optional<std::string> pathPattern,
                   std::optional<std::string> keyPath, StatusCodeRange statusCodes) {
  client.addResponseDescriptor(std::make_shared<ResponseDescriptor>(std::move(mapping), methods, std::move(pathPattern),
                                                                    std::move(keyPath), statusCodes));
}

// A 4xx body's "error" value, whatever the request, becomes the failure's text.
void registerErrorMapping(RestClient& client) {
  auto mapping = std::make_shared<ObjectMapping>(RecordClass::ErrorMessage);
  // There is no source key because the value found under "error" is itself the text: {"error": "No
  // access"} gives the errorMessage "No access".
  mapping->addAttributeMapping({std::nullopt, "errorMessage", nullptr});
  // Limited to client errors, so a 500 is described by its status code even if its body has an
  // "error" value.
  addDescriptor(client, mapping, HttpMethods::any(), std::nullopt, "error", StatusCodeRange::clientError());
}

void registerDeviceMappings(RestClient& client) {
  auto device = makeMapping(RecordClass::UserDevice, {"id", "name", "type", "deviceIdentifier", "disabled"});
  const auto ok = StatusCodeRange::successful();
  // The list sits under "data", while the answers to POST and DELETE are the device itself. The
  // three descriptors share one mapping, so a key added to it counts for each of them.
  addDescriptor(client, device, HttpMethod::GET, "users/:userId/devices", "data", ok);
  addDescriptor(client, device, HttpMethod::POST, "users/:userId/devices", std::nullopt, ok);
  addDescriptor(client, device, HttpMethod::DELETE, "users/:userId/devices/:id", std::nullopt, ok);
}

// A device is sent with its push registration only; the server owns the rest.
void registerDeviceRequest(RestClient& client) {
  auto request = std::make_shared<ObjectMapping>(RecordClass::UserDevice);
  request->addAttributeMappingsFromArray({"type", "deviceIdentifier"});
  client.addRequestDescriptor(
      std::make_shared<RequestDescriptor>(request, RecordClass::UserDevice, std::nullopt, HttpMethods::any()));
}

void registerAreaOfInterestMappings(RestClient& client) {
  auto area = makeMapping(RecordClass::TransientAOI, {"id", "name"});
  auto page = makeMapping(RecordClass::PagedResult, {"next", "previous", "total", "partial"});
  addDescriptor(client, page, HttpMethod::GET, "areas-of-interest", std::nullopt, StatusCodeRange::successful());
  // The descriptor was given the same mapping object through a shared pointer, so a relationship
  // added after registration still belongs to it. That is also why page is copied into the call
  // above: moving it would leave nothing to add to here.
  page->addRelationshipMapping("data", "data", area);
}

void registerSessionMapping(RestClient& client) {
  auto domain = makeMapping(RecordClass::TransientDomain, {"id", "name", "namePath"});
  auto session = makeMapping(RecordClass::TransientSession, {"isDomainsEnabled", "isOstra", "userId", "name", "email"});
  // The domain is a nested object, mapped by its own mapping into the session's "domain".
  session->addRelationshipMapping("domain", "domain", domain);
  addDescriptor(client, session, HttpMethod::GET, "session", std::nullopt, StatusCodeRange::successful());
}

void registerDomainPageMapping(RestClient& client) {
  // Uses the same keys as the session's domain but is a separate mapping object; a key needed in
  // both places has to be added to both.
  auto domain = makeMapping(RecordClass::TransientDomain, {"id", "name", "namePath"});
  auto page = makeMapping(RecordClass::PagedResult, {"next", "previous", "total", "partial"});
  addDescriptor(client, page, HttpMethod::GET, "users/:userId/domains", std::nullopt, StatusCodeRange::successful());
  page->addRelationshipMapping("data", "data", domain);
}

}  // namespace

std::string RestClientManager::baseUrlForApiUrl(const std::string& apiUrl) { return ApiEndpoints(apiUrl).restBase(); }

void RestClientManager::setupRestClient(platform::Env& env) {
  Log::info("Setting up REST client.");
  // Read once. The client keeps its base URL for life, so a changed preference takes effect with
  // the next set-up.
  const std::string apiUrl = AppPreferences(env).apiUrl();
  // No network-activity indicator: the desktop has no such affordance.
  auto client = std::make_shared<RestClient>(baseUrlForApiUrl(apiUrl));
  // The store adapter carries the application's model; the client keeps it.
  client->setObjectStore(env.objectStore);
  // This descriptor fits any path and method, but it does not shadow the ones below: they are
  // registered for successful statuses and this one for client errors.
  registerErrorMapping(*client);
  registerDeviceMappings(*client);
  registerDeviceRequest(*client);
  registerAreaOfInterestMappings(*client);
  registerSessionMapping(*client);
  registerDomainPageMapping(*client);
  // Mappings produce plain records only, so the store needs no cache of
  // managed objects for them.
  RestClient::setShared(client);
  // Works on the chain inside the client, returned by reference, so the exchange applies to the
  // installed client's later mappings.
  replaceDateFormatters(client->valueTransformer());
  Log::info("REST client set up.");
}

void RestClientManager::updateDomain(const std::string& domainId) {
  // Without a client the domain is dropped, not remembered. A new set-up also starts with empty
  // default headers, so the domain has to be given again after it.
  if (auto client = RestClient::shared()) client->setDefaultHeader("X-Tarvel-Domain", domainId);
}

AttributeMapping RestClientManager::buildCoordinateMapping(const std::string& destinationKeyPath, std::size_t index) {
  // The source path names the whole coordinate array and the transformer picks one element by its
  // index, so two mappings with indexes 0 and 1 can split one array into two attributes.
  return {"geometryValue.geometry.coordinates", destinationKeyPath, std::make_shared<ArrayElementTransformer>(index)};
}

// The loop removes from the chain while walking the list the chain returned, so that list has to
// be separate from the chain's own storage.
void RestClientManager::replaceDateFormatters(CompoundValueTransformer& chain) {
  for (const auto& transformer :
       chain.valueTransformersForTransformingFromClass(ValueClass::String, ValueClass::Date)) {
    // Tests the actual type: other transformers from string to date stay in the chain.
    if (dynamic_cast<const ISO8601DateFormatter*>(transformer.get()) != nullptr) {
      chain.removeValueTransformer(transformer);
    }
  }
  // Position 0 puts the new transformer ahead of the ones that remain.
  chain.insertValueTransformer(std::make_shared<ISO8601TimestampTransformer>(), 0);
}

}  // namespace klaxo
