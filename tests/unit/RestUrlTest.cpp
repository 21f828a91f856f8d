#include <gtest/gtest.h>

#include "pembra/Rest/Mapping/CurrentPageResponseDescriptor.h"
#include "pembra/Rest/RestUrl.h"

namespace klaxo {
namespace {

TEST(RestUrlTest, ResolvesReferencesAgainstTheBaseUrl) {
  struct Case {
    const char* base;
    const char* reference;
    const char* resolved;
  };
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
  EXPECT_EQ(RestUrl::query("https://h/x?"), "");
  EXPECT_FALSE(RestUrl::query("https://h/x"));
}

TEST(ResponseDescriptorTest, PathPatternsMatchWholeSegments) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  };
  const Case cases[] = {
      {"users/:userId/devices", "users/7/devices", true},
      {"users/:userId/devices", "users/7/devices/", true},
      {"users/:userId/devices", "/users/7/devices", true},
      {"users/:userId/devices", "users//devices", false},
      {"users/:userId/devices", "users/7/devices/d1", false},
      {"users/:userId/devices", "users/7/device", false},
      {"users/:userId/devices/:id", "users/7/devices/d1", true},
      {"session", "session", true},
      {"session", "sessions", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResponseDescriptor::matchesPathPattern(c.pattern, c.path), c.matches) << c.pattern << " " << c.path;
  }
}

TEST(CurrentPageResponseDescriptorTest, SearchAndDoNotCacheQueriesNeverMatch) {
  auto mapping = std::make_shared<ObjectMapping>(RecordClass::PagedResult);
  CurrentPageResponseDescriptor current(mapping, HttpMethod::GET, "areas-of-interest", std::nullopt,
                                        StatusCodeRange::successful());
  ResponseDescriptor ordinary(mapping, HttpMethod::GET, "areas-of-interest", std::nullopt,
                              StatusCodeRange::successful());
  current.setBaseUrl("https://h/api/v1/");
  ordinary.setBaseUrl("https://h/api/v1/");
  struct Case {
    const char* url;
    bool refused;  // by the query test, whatever the ordinary test says
  };
  const Case cases[] = {
      {"https://h/api/v1/areas-of-interest", false},      {"https://h/api/v1/areas-of-interest?start=20", false},
      {"https://h/api/v1/areas-of-interest?q=abc", true}, {"https://h/api/v1/areas-of-interest?start=0&q=abc", true},
      {"https://h/api/v1/areas-of-interest?DNC=1", true}, {"https://h/api/v1/areas-of-interest?Q=x", true},
      {"https://h/api/v1/areas-of-interest?aq=1", false}, {"https://h/api/v1/areas-of-interest?start=0&xdnc=1", false},
      {"https://h/api/v1/areas-of-interest?q", false},    {"https://h/api/v1/session?start=20", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CurrentPageResponseDescriptor::queryRefusesCaching(c.url), c.refused) << c.url;
    EXPECT_EQ(current.matchesUrl(c.url), !c.refused && ordinary.matchesUrl(c.url)) << c.url;
  }
  EXPECT_TRUE(current.matchesResponse(HttpMethod::GET, "https://h/api/v1/areas-of-interest?start=20", 200));
  EXPECT_FALSE(current.matchesResponse(HttpMethod::GET, "https://h/api/v1/session?start=20", 200));
}

}  // namespace
}  // namespace klaxo
