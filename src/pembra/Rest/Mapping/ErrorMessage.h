#pragma once

#include <optional>
#include <string>

namespace klaxo {

// The record a server error body is mapped to: the text found under the
// body's "error" key. Its text becomes the description of the failure.
struct ErrorMessage final {
  std::optional<std::string> errorMessage;
};

}  // namespace klaxo
