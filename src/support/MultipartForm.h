#pragma once

#include <optional>
#include <string>
#include <vector>

namespace klaxo {

// One field of a multipart/form-data body (RFC 7578).
struct MultipartField {
  std::string name;
  std::string value;  // bytes as they go out
  // Set for a file field: its file name and content type.
  std::optional<std::string> fileName;
  std::optional<std::string> contentType;
};

// The body, byte for byte as the support storage expects it: for each
// field "--boundary" CRLF, the Content-Disposition line (a file field adds
// `; filename="..."` with every double quote of the name replaced by "_"),
// CRLF, the Content-Type line of a file field, an empty line, the value and
// CRLF; then "--boundary--" CRLF.
std::string multipartBody(const std::vector<MultipartField>& fields, const std::string& boundary);

// "multipart/form-data; boundary=" + boundary.
std::string multipartContentType(const std::string& boundary);

}  // namespace klaxo
