/*
 * Pins how a REST reference is joined to a base URL, and how a full URL is split back into its
 * path below the base and its raw query.
 */
#include <gtest/gtest.h>

#include "pembra/Rest/RestUrl.h"

namespace klaxo {
namespace {

TEST(RestUrlTest, ResolvesReferencesAgainstTheBaseUrl) {
  struct Case {
    const char* base;
    const char* reference;
    const char* resolved;
  };
  // The base path ends in a slash, so a plain reference is appended to it. "../v2/session" first
  // climbs out of v1, a leading slash drops the whole path, and the doubled slash in the second
  // base stays.
  const Case cases[] = {
      {"https://h/api/v1/", "users/7/devices", "https://h/api/v1/users/7/devices"},
      {"https://h/api//v1/", "users/7/devices", "https://h/api//v1/users/7/devices"},
      {"https://h/api/v1/", "areas-of-interest?start=20", "https://h/api/v1/areas-of-interest?start=20"},
      {"https://h/api/v1/", "/token", "https://h/token"},
      {"https://h/api/v1/", "../v2/session", "https://h/api/v2/session"},
      {"https://h/api/v1/", "./session", "https://h/api/v1/session"},
      {"https://h/api/v1/", "?q=x", "https://h/api/v1/?q=x"},
      {"https://h/api/v1/", "https://other/x", "https://other/x"},
      {"https://h", "session", "https://h/session"},
  };
  for (const auto& c : cases) EXPECT_EQ(RestUrl::resolve(c.base, c.reference), c.resolved) << c.reference;
}

TEST(RestUrlTest, RelativePathAndQuery) {
  EXPECT_EQ(RestUrl::pathRelativeToBase("https://h/api/v1/", "https://h/api/v1/users/7?x=1#f"), "users/7");
  EXPECT_FALSE(RestUrl::pathRelativeToBase("https://h/api/v1/", "https://h/api/v2/users/7"));
  EXPECT_EQ(RestUrl::query("https://h/x?a=1&b=2#frag"), "a=1&b=2");
  // A bare "?" gives an empty query, which differs from having no query at all.
  EXPECT_EQ(RestUrl::query("https://h/x?"), "");
  EXPECT_FALSE(RestUrl::query("https://h/x"));
}

}  // namespace
}  // namespace klaxo
