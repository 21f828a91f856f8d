#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Error.h"
#include "pembra/Rest/Mapping/CompoundValueTransformer.h"
#include "pembra/Rest/Mapping/HttpMethod.h"
#include "pembra/Rest/Mapping/MappedRecord.h"
#include "pembra/Rest/Mapping/RequestDescriptor.h"
#include "pembra/Rest/Mapping/ResponseDescriptor.h"

namespace klaxo {

namespace platform {
class ObjectStore;
}

// A response as the client maps it: the request's method and absolute URL,
// the status code and the parsed body.
struct MappableResponse {
  HttpMethod method = HttpMethod::GET;
  std::string url;
  int statusCode = 200;
  nlohmann::json body;
};

// What mapping a response gave. A failure (error set) may still carry
// records: the error-message records of a server error body.
struct ResponseMappingResult {
  // The first descriptor, in registration order, that matched; none when
  // none did.
  std::shared_ptr<const ResponseDescriptor> descriptor;
  std::vector<MappedRecord> records;
  // Attribute values that could not be converted.
  std::vector<Error> attributeErrors;
  // Set for a status outside 200-299 (described by the server's error
  // messages when it sent any) and when no descriptor matches.
  std::optional<Error> error;
};

// The REST client for the Klaxo API: a base URL, default headers, the
// registered response and request descriptors and the date transformer
// chain. The core's own requests go through the authorized fetcher and do
// not use this client; its mappings serve responses fetched through it.
//
// Thread safety: descriptors and the chain are registered during set-up on
// the main thread and only read afterwards; default headers and the shared
// client may be read and changed from any thread.
class RestClient {
 public:
  explicit RestClient(std::string baseUrl);

  // The process-wide client: none before set-up.
  static std::shared_ptr<RestClient> shared();
  // Set-up installs its client here. Tests pass none to start afresh.
  static void setShared(std::shared_ptr<RestClient> client);

  const std::string& baseUrl() const { return baseUrl_; }
  // path resolved below the base URL ("users/7/devices").
  std::string urlForPath(std::string_view path) const;

  // Sets (or, with none, removes) a header every later request carries.
  void setDefaultHeader(const std::string& name, std::optional<std::string> value);
  std::optional<std::string> defaultHeader(const std::string& name) const;
  std::map<std::string, std::string> defaultHeaders() const;

  // Descriptors match in the order they were added.
  void addResponseDescriptor(std::shared_ptr<ResponseDescriptor> descriptor);
  const std::vector<std::shared_ptr<ResponseDescriptor>>& responseDescriptors() const { return responseDescriptors_; }
  void addRequestDescriptor(std::shared_ptr<RequestDescriptor> descriptor);
  const std::vector<std::shared_ptr<RequestDescriptor>>& requestDescriptors() const { return requestDescriptors_; }

  CompoundValueTransformer& valueTransformer() { return valueTransformer_; }
  const CompoundValueTransformer& valueTransformer() const { return valueTransformer_; }

  // The local object store the client's persisted mappings would use.
  void setObjectStore(std::shared_ptr<platform::ObjectStore> store) { objectStore_ = std::move(store); }
  const std::shared_ptr<platform::ObjectStore>& objectStore() const { return objectStore_; }

  std::shared_ptr<const ResponseDescriptor> responseDescriptorMatching(HttpMethod method, std::string_view url,
                                                                       int statusCode) const;
  // Maps the content of the first matching descriptor: its key path's value,
  // or the whole body.
  ResponseMappingResult mapResponse(const MappableResponse& response) const;
  // The parameters of the first request descriptor for record and method;
  // none when no descriptor serves it.
  std::optional<nlohmann::json> requestParameters(const MappedRecord& record, HttpMethod method) const;

  // Cancels the client's operations and waits for mapping work in flight.
  // Nothing is ever sent through the client's own queue (the core's requests
  // go through the authorized fetcher), so there is nothing to cancel; the
  // sign-out purge calls this to keep the order of its steps.
  void cancelAllOperationsAndWait() {}

 private:
  std::optional<Error> failureOf(const MappableResponse& response, const ResponseMappingResult& result) const;

  std::string baseUrl_;
  mutable std::mutex headersMutex_;
  std::map<std::string, std::string> defaultHeaders_;
  std::vector<std::shared_ptr<ResponseDescriptor>> responseDescriptors_;
  std::vector<std::shared_ptr<RequestDescriptor>> requestDescriptors_;
  CompoundValueTransformer valueTransformer_ = CompoundValueTransformer::makeDefault();
  std::shared_ptr<platform::ObjectStore> objectStore_;
};

}  // namespace klaxo
