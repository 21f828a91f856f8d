/*
 * Feeds redirect texts to the parser and checks which are taken, and for those the kind, port and
 * path read from them. A refused text yields an empty optional.
 */
#include <gtest/gtest.h>

#include "pembra/SignIn/RedirectTarget.h"

namespace klaxo::signin {
namespace {

TEST(RedirectTargetTest, LoopbackAndPrivateSchemeFormsAreTheOnlyOnesTaken) {
  struct Case {
    const char* text;
    bool valid;
    RedirectTarget::Kind kind = RedirectTarget::Kind::Loopback;
    int port = 0;
    const char* path = "";
  };
  // Port 0 results both from a URL that names no port and from an explicit :0, and a missing path
  // becomes "/". The number 99999 lies above the highest port, 65535. The refused scheme myapp has
  // no dot, unlike the accepted one.
  const Case cases[] = {
      {"http://127.0.0.1:8123/callback", true, RedirectTarget::Kind::Loopback, 8123, "/callback"},
      {"http://127.0.0.1/callback", true, RedirectTarget::Kind::Loopback, 0, "/callback"},
      {"http://127.0.0.1:0", true, RedirectTarget::Kind::Loopback, 0, "/"},
      {"com.tarvel.pembra:/oauthredirect", true, RedirectTarget::Kind::PrivateScheme, 0, "/oauthredirect"},
      {"http://localhost:8123/callback", false},
      {"https://127.0.0.1/callback", false},
      {"http://127.0.0.1:99999/callback", false},
      {"http://127.0.0.1:80x/callback", false},
      {"http://127.0.0.1.evil.example/callback", false},
      {"http://127.0.0.1/callback?x=1", false},
      {"myapp:/callback", false},
      {"com.tarvel.pembra://host/callback", false},
      {"com.tarvel.pembra:/a b", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto target = RedirectTarget::parse(c.text);
    ASSERT_EQ(target.has_value(), c.valid) << c.text;
    // A correctly refused row has no target to compare.
    if (!target) continue;
    EXPECT_EQ(target->kind, c.kind) << c.text;
    EXPECT_EQ(target->port, c.port) << c.text;
    EXPECT_EQ(target->path, c.path) << c.text;
  }
}

}  // namespace
}  // namespace klaxo::signin
