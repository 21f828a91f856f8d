/*
 * Picks a registered descriptor for a response, maps the body with it into records and decides
 * whether the outcome is a failure. Matching needs the method, URL and status together, and
 * registration order settles ties. The failure check runs on the mapped result because the
 * server's own error texts arrive as records. Request parameters take the opposite way, from a
 * record to JSON. Default headers are the part under a lock.
 */
#include "pembra/Rest/RestClient.h"

#include <fmt/format.h>

#include "base/SharedInstance.h"
#include "pembra/Rest/Mapping/ObjectMapper.h"
#include "pembra/Rest/RestUrl.h"

namespace klaxo {
namespace {

// None until the client is set up at launch.
SharedInstance<RestClient>& sharedClient() {
  static SharedInstance<RestClient> instance;
  return instance;
}

// The texts of the error-message records, joined by ", ".
std::string errorMessagesOf(const std::vector<MappedRecord>& records) {
  std::string text;
  for (const auto& record : records) {
    const auto* message = std::get_if<std::shared_ptr<ErrorMessage>>(&record);
    // Other kinds of record and messages without text are passed over, so texts "a", none and "b"
    // give "a, b" with no empty entry.
    if (message == nullptr || !(*message)->errorMessage) continue;
    if (!text.empty()) text += ", ";
    text += *(*message)->errorMessage;
  }
  return text;
}

}  // namespace

RestClient::RestClient(std::string baseUrl) : baseUrl_(std::move(baseUrl)) {}

std::shared_ptr<RestClient> RestClient::shared() { return sharedClient().get(); }

void RestClient::setShared(std::shared_ptr<RestClient> client) { sharedClient().set(std::move(client)); }

std::string RestClient::urlForPath(std::string_view path) const { return RestUrl::resolve(baseUrl_, path); }

void RestClient::setDefaultHeader(const std::string& name, std::optional<std::string> value) {
  std::lock_guard lock(headersMutex_);
  if (value) {
    defaultHeaders_[name] = std::move(*value);
  } else {
    defaultHeaders_.erase(name);
  }
}

std::optional<std::string> RestClient::defaultHeader(const std::string& name) const {
  std::lock_guard lock(headersMutex_);
  const auto found = defaultHeaders_.find(name);
  if (found == defaultHeaders_.end()) return std::nullopt;
  // A copy, since a reference into the map could be changed by another thread once the lock is
  // released.
  return found->second;
}

std::map<std::string, std::string> RestClient::defaultHeaders() const {
  std::lock_guard lock(headersMutex_);
  return defaultHeaders_;
}

void RestClient::addResponseDescriptor(std::shared_ptr<ResponseDescriptor> descriptor) {
  // The base URL is set before the descriptor joins the list, so it is in place when
  // responseDescriptorMatching tests the descriptor against an absolute URL.
  descriptor->setBaseUrl(baseUrl_);
  responseDescriptors_.push_back(std::move(descriptor));
}

void RestClient::addRequestDescriptor(std::shared_ptr<RequestDescriptor> descriptor) {
  requestDescriptors_.push_back(std::move(descriptor));
}

std::shared_ptr<const ResponseDescriptor> RestClient::responseDescriptorMatching(HttpMethod method,
                                                                                 std::string_view url,
                                                                                 int statusCode) const {
  for (const auto& descriptor : responseDescriptors_) {
    if (descriptor->matchesResponse(method, url, statusCode)) return descriptor;
  }
  return nullptr;
}

ResponseMappingResult RestClient::mapResponse(const MappableResponse& response) const {
  ResponseMappingResult result;
  result.descriptor = responseDescriptorMatching(response.method, response.url, response.statusCode);
  if (result.descriptor) {
    const auto& keyPath = result.descriptor->keyPath();
    // When the key path yields nothing, the descriptor stays set and the records stay empty. With
    // a status of 200 that is a success without records, not an error.
    const nlohmann::json* content = keyPath ? ObjectMapper::valueAtKeyPath(response.body, *keyPath) : &response.body;
    if (content != nullptr) {
      MappingOutcome outcome = ObjectMapper(valueTransformer_).map(result.descriptor->mapping(), *content);
      result.records = std::move(outcome.records);
      result.attributeErrors = std::move(outcome.errors);
    }
  }
  // Must come last: failureOf reads both the descriptor and the records filled in above.
  result.error = failureOf(response, result);
  return result;
}

std::optional<Error> RestClient::failureOf(const MappableResponse& response,
                                           const ResponseMappingResult& result) const {
  // The status is tested before the descriptor, so a 500 that matches no descriptor is reported as
  // "The server answered with status 500." and not as a missing mapping. A 404 whose records hold
  // the text "Not found" gets that text as its description. Attribute errors alone do not make a
  // failure; the caller finds them in the result.
  if (!StatusCodeRange::successful().contains(response.statusCode)) {
    std::string description = errorMessagesOf(result.records);
    if (description.empty()) {
      description = fmt::format("The server answered with status {}.", response.statusCode);
    }
    return Error{
        .domain = ErrorDomain::Mapping, .code = ErrorCode::MappingErrorUnsuccessfulStatus, .description = description};
  }
  if (!result.descriptor) {
    return Error{.domain = ErrorDomain::Mapping,
                 .code = ErrorCode::MappingErrorNoMatchingDescriptor,
                 .description = fmt::format("No response descriptor matches the response to {}.", response.url)};
  }
  return std::nullopt;
}

std::optional<nlohmann::json> RestClient::requestParameters(const MappedRecord& record, HttpMethod method) const {
  for (const auto& descriptor : requestDescriptors_) {
    // The first match decides, so a narrow descriptor has to be registered before a broader one
    // that also fits.
    if (descriptor->matches(record, method)) return descriptor->parameters(record);
  }
  return std::nullopt;
}

}  // namespace klaxo
