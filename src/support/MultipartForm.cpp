/*
 * Builds a multipart/form-data body by appending each part to one string, framed by the caller's
 * boundary, which must not occur inside a value since nothing here checks for it.
 */
#include "support/MultipartForm.h"

#include <algorithm>

namespace klaxo {
namespace {

constexpr const char* kCrlf = "\r\n";

}  // namespace

std::string multipartBody(const std::vector<MultipartField>& fields, const std::string& boundary) {
  std::string body;
  for (const auto& field : fields) {
    body += "--" + boundary + kCrlf;
    body += "Content-Disposition: form-data; name=\"" + field.name + "\"";
    if (field.fileName) {
      auto fileName = *field.fileName;
      // A double quote would end the quoted name early: a"b.zip goes out as a_b.zip.
      std::replace(fileName.begin(), fileName.end(), '"', '_');
      body += "; filename=\"" + fileName + "\"";
    }
    body += kCrlf;
    if (field.contentType) body += "Content-Type: " + *field.contentType + kCrlf;
    body += kCrlf;
    body += field.value;
    body += kCrlf;
  }
  body += "--" + boundary + "--" + kCrlf;
  return body;
}

std::string multipartContentType(const std::string& boundary) { return "multipart/form-data; boundary=" + boundary; }

}  // namespace klaxo
