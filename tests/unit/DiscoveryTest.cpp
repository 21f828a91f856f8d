/*
 * Checks how the address for sign-in discovery is built from an issuer, and how the HTTP answer to
 * it becomes either a ServiceConfiguration or an Error.
 */
#include <gtest/gtest.h>

#include "pembra/SignIn/TokenExchange.h"
#include "platform/fake/ScriptedHttpClient.h"

namespace klaxo::signin {
namespace {

using platform::fake::makeJsonResponse;

TEST(DiscoveryTest, TheDocumentMustNameBothEndpointsOverAcceptableUrls) {
  EXPECT_EQ(discoveryRequest("https://id.example.com/").url, "https://id.example.com/.well-known/openid-configuration");
  auto found = readDiscoveryAnswer(makeJsonResponse(
      200, R"({"authorization_endpoint":"https://id.example.com/a","token_endpoint":"https://id.example.com/t"})"));
  ASSERT_TRUE(std::holds_alternative<ServiceConfiguration>(found));
  EXPECT_EQ(std::get<ServiceConfiguration>(found).tokenEndpoint, "https://id.example.com/t");
  // All three answers come with status 200, so the refusal rests on the body alone: no token
  // endpoint, an authorization endpoint over plain http, and text that is no JSON.
  for (const auto* body :
       {R"({"authorization_endpoint":"https://id.example.com/a"})",
        R"({"authorization_endpoint":"http://id.example.com/a","token_endpoint":"https://x/t"})", "not json"}) {
    auto refused = readDiscoveryAnswer(makeJsonResponse(200, body));
    ASSERT_TRUE(std::holds_alternative<Error>(refused)) << body;
    EXPECT_EQ(std::get<Error>(refused).code, ErrorCode::SignInErrorDiscovery) << body;
  }
}

}  // namespace
}  // namespace klaxo::signin
