/*
 * Checks that setting a header leaves a single entry for that name, whatever letter case the
 * earlier entries used and however many there were.
 */
#include <gtest/gtest.h>

#include "platform/HttpClient.h"

namespace klaxo::testing {
namespace {

TEST(HttpRequestTest, SetHeaderReplacesEverySpellingOfTheName) {
  struct Case {
    const char* name;
    platform::HttpHeaders before;
    platform::HttpHeaders after;
  };
  // In each expected list the new entry comes last, also where the old authorization entry stood
  // first before the call.
  const Case cases[] = {
      {"none yet", {{"Accept", "a"}}, {{"Accept", "a"}, {"Authorization", "Bearer new"}}},
      {"one, in another case",
       {{"authorization", "Bearer old"}, {"Accept", "a"}},
       {{"Accept", "a"}, {"Authorization", "Bearer new"}}},
      {"repeated",
       {{"AUTHORIZATION", "x"}, {"Accept", "a"}, {"Authorization", "y"}},
       {{"Accept", "a"}, {"Authorization", "Bearer new"}}},
  };
  for (const auto& c : cases) {
    platform::HttpRequest request{.headers = c.before};
    request.setHeader("Authorization", "Bearer new");
    EXPECT_EQ(request.headers, c.after) << c.name;
  }
}

}  // namespace
}  // namespace klaxo::testing
