/*
 * Runs a table of addresses through isAcceptableSupportStorageUrl, expecting https with any host
 * to pass, and plain http only when the host is loopback.
 */
#include <gtest/gtest.h>

#include <utility>

#include "support/LogSubmitter.h"

namespace klaxo {
namespace {

TEST(SupportStorageUrlTest, HttpsOrLoopbackOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"https://bucket.s3.amazonaws.com", true},
      {"HTTPS://bucket.example/", true},
      {"http://127.0.0.1:8080/", true},
      {"http://localhost:9/upload", true},
      {"http://[::1]:8080", true},
      {"http://bucket.example/", false},
      {"http://127.0.0.1.evil.example/", false},
      {"ftp://127.0.0.1/", false},
      {"", false},
      {"https://", false},
      {"http://user@127.0.0.1/", true},
      {"http://127.0.0.1@evil.example/", false},
  };
  for (const auto& [url, acceptable] : cases) EXPECT_EQ(isAcceptableSupportStorageUrl(url), acceptable) << url;
}

}  // namespace
}  // namespace klaxo
