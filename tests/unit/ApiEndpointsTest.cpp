/*
 * Pins down the exact URLs built from a stored base, and what happens to ids and cursors on the
 * way in. Ids are escaped as path segments and cursors as query values; ids that escaping cannot
 * protect give an empty result instead of a URL. The base itself is joined on as it stands, with a
 * separate check for whether it is usable.
 */
#include <gtest/gtest.h>

#include "base/UrlEncoding.h"
#include "pembra/Rest/ApiEndpoints.h"

namespace klaxo {
namespace {

TEST(ApiEndpointsTest, EveryServerUrlFromTheStoredBase) {
  const ApiEndpoints api("https://h/api");
  EXPECT_EQ(api.restBase(), "https://h/api/v1/");
  EXPECT_EQ(api.session(), "https://h/api/v1/session");
  EXPECT_EQ(api.areasOfInterest("desktop"), "https://h/api/v1/areas-of-interest?syncedDeviceTypes=desktop");
  EXPECT_EQ(api.userDevices("u-7"), "https://h/api/v1/users/u-7/devices");
  EXPECT_EQ(api.userDevices("u-7", "20"), "https://h/api/v1/users/u-7/devices?start=20");
  EXPECT_EQ(api.userDevice("u-7", "d-1"), "https://h/api/v1/users/u-7/devices/d-1");
  EXPECT_EQ(api.trackingEventActivities("6F9619FF-8B86-D011-B42D-00CF4FC964FF"),
            "https://h/api/v1/tracking-events/6F9619FF-8B86-D011-B42D-00CF4FC964FF/activities");
  // The token URL sits directly under the base, outside v1.
  EXPECT_EQ(api.token(), "https://h/api/token");
}

TEST(ApiEndpointsTest, ABaseEndingInASlashIsTakenAsStored) {
  const ApiEndpoints api("https://h/api/");
  // The path is added with its own slash, so the stored one stays and the slash is doubled.
  EXPECT_EQ(api.session(), "https://h/api//v1/session");
  EXPECT_EQ(api.token(), "https://h/api//token");
}

TEST(ApiEndpointsTest, IdsFromOutsideCannotChangeThePath) {
  struct Case {
    const char* id;
    const char* segment;
  };
  // Characters that would end the segment are escaped, and so is the percent sign itself. Those a
  // segment may hold, such as = : @ and ;, stay. Escaping works on UTF-8 bytes, so é becomes two
  // escapes. Three dots are an ordinary name, unlike one or two.
  const Case cases[] = {
      {"../x", "..%2Fx"}, {"a/b", "a%2Fb"}, {"a?b=1", "a%3Fb=1"}, {"a#f", "a%23f"},           {"100%", "100%25"},
      {"a b", "a%20b"},   {"é", "%C3%A9"},  {"...", "..."},       {"u:1@x;y=2", "u:1@x;y=2"}, {"a\r\nb", "a%0D%0Ab"},
  };
  const ApiEndpoints api("https://h");
  for (const auto& c : cases) {
    EXPECT_EQ(api.trackingEventActivities(c.id),
              std::string("https://h/v1/tracking-events/") + c.segment + "/activities")
        << c.id;
    EXPECT_EQ(api.userDevice(c.id, c.id), std::string("https://h/v1/users/") + c.segment + "/devices/" + c.segment)
        << c.id;
  }
}

// Escaped or not, an empty segment, "." and ".." are merged by URL
// normalisation (libcurl, proxies, servers): they get no URL at all.
TEST(ApiEndpointsTest, IdsThatWouldNameAnotherResourceGiveNoUrl) {
  const ApiEndpoints api("https://h");
  // Each id position is tried by itself, so a good id beside a bad one does not help.
  for (const char* bad : {"", ".", ".."}) {
    EXPECT_FALSE(api.trackingEventActivities(bad)) << bad;
    EXPECT_FALSE(api.userDevice(bad, "d-1")) << bad;
    EXPECT_FALSE(api.userDevice("u-1", bad)) << bad;
    EXPECT_FALSE(api.userDevices(bad)) << bad;
    EXPECT_FALSE(api.userDevices(bad, "20")) << bad;
  }
}

TEST(ApiEndpointsTest, CursorsAreEscapedAsQueryValues) {
  const ApiEndpoints api("https://h");
  // In a query value & and = are escaped too, though = stays as it is in a path segment.
  EXPECT_EQ(api.userDevices("u", "a&b=c d/e"), "https://h/v1/users/u/devices?start=a%26b%3Dc%20d%2Fe");
  EXPECT_EQ(percentEncode("AZaz09-._~", UrlPart::QueryValue), "AZaz09-._~");
}

TEST(ApiEndpointsTest, UnusableBaseUrlsAreTold) {
  struct Case {
    const char* url;
    bool usable;
  };
  // The refused ones lack a scheme, contain a space, braces, a control character or a non-ASCII
  // letter, or are empty.
  const Case cases[] = {
      {"https://h/api", true},  {"http://127.0.0.1:8080", true}, {"h/api", false},       {"https://h /api", false},
      {"https://h/{x}", false}, {"https://h/\x7f", false},       {"https://h/é", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ApiEndpoints::isUsableUrl(c.url), c.usable) << c.url;
}

}  // namespace
}  // namespace klaxo
