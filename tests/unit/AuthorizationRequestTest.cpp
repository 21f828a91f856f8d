/*
 * Builds one authorization URL and reads its query back into a map, so the fields are compared
 * after decoding and regardless of their order.
 */
#include <gtest/gtest.h>

#include "QueryFields.h"
#include "pembra/SignIn/AuthorizationRequest.h"

namespace klaxo::signin {
namespace {

TEST(AuthorizationRequestTest, TheUrlCarriesTheCodeFlowWithProofKeyAndState) {
  // The values are chosen to need care: the endpoint already has a query, and an unescaped & in
  // the state would split it into two fields.
  AuthorizationRequest request{.authorizationEndpoint = "https://id.example.com/authorize?tenant=a b",
                               .clientId = "client 1",
                               .redirectUrl = "http://127.0.0.1:50000/callback",
                               .scopes = {"openid", "offline_access"},
                               .additionalParameters = {{"login_hint", "ada@example.com"}},
                               .state = "st&te",
                               .codeChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"};
  const auto url = request.url();
  // The endpoint stays exactly as given, space included, and the new fields are joined with &
  // because a ? is already there.
  EXPECT_TRUE(url.starts_with("https://id.example.com/authorize?tenant=a b&response_type=code&")) << url;
  const std::map<std::string, std::string> expected = {
      {"tenant", "a b"},
      {"response_type", "code"},
      {"client_id", "client 1"},
      {"redirect_uri", "http://127.0.0.1:50000/callback"},
      {"scope", "openid offline_access"},
      {"state", "st&te"},
      {"code_challenge", "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"},
      {"code_challenge_method", "S256"},
      {"login_hint", "ada@example.com"},
  };
  // Comparing whole maps also catches a field that should not be there.
  EXPECT_EQ(queryOf(url), expected);
}

}  // namespace
}  // namespace klaxo::signin
