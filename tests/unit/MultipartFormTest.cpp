/*
 * A multipart body is compared byte for byte with a fixed text, covering plain fields, a file
 * part, quoting and the closing boundary.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/MultipartForm.h"

namespace klaxo {
namespace {

TEST(MultipartFormTest, BodyOfAFixedInputByteForByte) {
  // The file content holds a NUL, so its length is given explicitly and the body has to be built
  // by length, not as a C string.
  const std::vector<MultipartField> fields = {
      {"acl", "public-read", std::nullopt, std::nullopt},
      {"key", "incoming/a\"b.zip", std::nullopt, std::nullopt},
      {"file", std::string("PK\0\x01", 4), "a\"b.zip", "application/zip"},
  };
  const std::string boundary = "0F1E2D3C-4B5A-4978-8877-665544332211";
  // The quote in the file name becomes an underscore because it would end the quoted header
  // parameter; the same quote in the key's value is content and stays.
  const std::string expected =
      "--0F1E2D3C-4B5A-4978-8877-665544332211\r\n"
      "Content-Disposition: form-data; name=\"acl\"\r\n"
      "\r\n"
      "public-read\r\n"
      "--0F1E2D3C-4B5A-4978-8877-665544332211\r\n"
      "Content-Disposition: form-data; name=\"key\"\r\n"
      "\r\n"
      "incoming/a\"b.zip\r\n"
      "--0F1E2D3C-4B5A-4978-8877-665544332211\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"a_b.zip\"\r\n"
      "Content-Type: application/zip\r\n"
      "\r\n" +
      std::string("PK\0\x01", 4) +
      "\r\n"
      "--0F1E2D3C-4B5A-4978-8877-665544332211--\r\n";
  EXPECT_EQ(multipartBody(fields, boundary), expected);
  EXPECT_EQ(multipartContentType(boundary), "multipart/form-data; boundary=" + boundary);
}

}  // namespace
}  // namespace klaxo
