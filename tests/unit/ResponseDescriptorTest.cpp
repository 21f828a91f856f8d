/*
 * Matches paths against patterns segment by segment, where a segment with a leading colon stands
 * for one value.
 */
#include <gtest/gtest.h>

#include "pembra/Rest/Mapping/ResponseDescriptor.h"

namespace klaxo {
namespace {

TEST(ResponseDescriptorTest, PathPatternsMatchWholeSegments) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  };
  // Slashes at either end of the path are ignored, but an empty segment in the middle does not
  // fill a placeholder. The segment counts must agree, and literal segments must match whole:
  // "sessions" is not "session".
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

}  // namespace
}  // namespace klaxo
