/*
 * Checks which URLs a current-page descriptor accepts, by comparing it with a plain
 * ResponseDescriptor built from the same mapping, method, path and base URL. A URL should match
 * exactly when the plain descriptor matches it and its query does not refuse caching.
 */
#include <gtest/gtest.h>

#include "pembra/Rest/Mapping/CurrentPageResponseDescriptor.h"

namespace klaxo {
namespace {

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
  // The names q and dnc count in either case but only as whole names with a value: Q=x refuses,
  // while aq=1, xdnc=1 and a bare q do not. The session URL passes the query test and fails on its
  // path.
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
