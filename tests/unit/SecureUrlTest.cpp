#include <gtest/gtest.h>

#include "base/SecureUrl.h"

namespace klaxo::testing {
namespace {

TEST(SecureUrlTest, HttpsAnywhereOrPlainHttpToALoopbackAddress) {
  struct Case {
    const char* url;
    bool accepted;
  };
  const Case cases[] = {
      // https to any host, the scheme in any case
      {"https://id.example.com/authorize", true},
      {"HTTPS://bucket.example/", true},
      {"https://bucket.example:8443", true},
      // plain http to a loopback address, with or without a port
      {"http://127.0.0.1/x", true},
      {"HTTP://127.0.0.1/x", true},
      {"http://127.10.20.30:8080/upload", true},
      {"http://localhost:9/upload", true},
      {"http://LocalHost/", true},
      {"http://[::1]/x", true},
      {"http://[::1]:8080?q=1", true},
      {"http://user@127.0.0.1/", true},
      // plain http elsewhere, or what only looks like a loopback address
      {"http://bucket.example/", false},
      {"http://127.0.0.1.evil.example/", false},
      {"http://127.0.0.1@evil.example/", false},
      {"http://127.0.0.256/", false},
      {"http://127.0.0/", false},
      {"http://128.0.0.1/", false},
      {"http://[::2]/", false},
      {"http://[::1]evil.example/", false},
      {"http://localhost:80x/", false},
      {"http://localhost.evil.example/", false},
      // neither scheme, or no host at all
      {"ftp://127.0.0.1/", false},
      {"httpx://127.0.0.1/", false},
      {"127.0.0.1/x", false},
      {"", false},
      {"https://", false},
      {"https:///path", false},
      {"https://user@/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isHttpsOrLoopbackHttp(c.url), c.accepted) << c.url;
}

}  // namespace
}  // namespace klaxo::testing
