#pragma once

#include <string>

namespace klaxo {

// A failure of the REST client's mapping layer, as a value.
struct RestError {
  // Failures of a value transformer (codes ValueTransformerError*).
  static constexpr const char* valueTransformerDomain = "klaxo.rest.ValueTransformer";
  // Failures of mapping a response (codes MappingError*).
  static constexpr const char* mappingDomain = "klaxo.rest.Mapping";

  // The transformer was handed an input value of a kind it cannot take.
  static constexpr long ValueTransformerErrorUntransformableInputValue = 3000;
  // The transformer cannot produce the requested output class.
  static constexpr long ValueTransformerErrorUnsupportedOutputClass = 3001;
  // No transformer of a chain converts between the two classes.
  static constexpr long ValueTransformerErrorTransformationFailed = 3002;
  // No registered response descriptor matches the response.
  static constexpr long MappingErrorNoMatchingDescriptor = 1;
  // The server answered with a status outside 200-299.
  static constexpr long MappingErrorUnsuccessfulStatus = 2;

  std::string domain;
  long code = 0;
  std::string description;

  bool operator==(const RestError&) const = default;
};

}  // namespace klaxo
