/*
 * Checks how a sign-in configuration passed from script is validated. The parser returns a variant
 * holding either the configuration or an error, and the refusals are table-driven: each case
 * patches one fault into a good document and expects the error text to name the field. The timeout
 * setting is tested apart, since an unreadable value falls back to a default instead of failing.
 */
#include <gtest/gtest.h>

#include "pembra/SignIn/SignInConfiguration.h"

namespace klaxo::signin {
namespace {

TEST(SignInConfigurationTest, AWellFormedConfigurationIsRead) {
  // Uses explicit endpoints without an issuer, and a plain http token endpoint, which is accepted
  // here on a loopback address.
  auto parsed = SignInConfiguration::fromScript({
      {"serviceConfiguration",
       {{"authorizationEndpoint", "https://id.example.com/authorize"}, {"tokenEndpoint", "http://127.0.0.1:9/token"}}},
      {"clientId", "fse_krizyl_u7"},
      {"redirectUrl", "com.tarvel.pembra:/oauthredirect"},
      {"scopes", {"openid", "profile"}},
      {"additionalParameters", {{"login_hint", "user-1"}}},
  });
  // The streamed description is evaluated only when the assertion fails, so std::get<Error> does
  // not throw on a good result.
  ASSERT_TRUE(std::holds_alternative<SignInConfiguration>(parsed)) << std::get<Error>(parsed).description;
  const auto& config = std::get<SignInConfiguration>(parsed);
  EXPECT_EQ(config.endpoints->tokenEndpoint, "http://127.0.0.1:9/token");
  EXPECT_EQ(config.redirect.kind, RedirectTarget::Kind::PrivateScheme);
  EXPECT_EQ(config.scopes, (std::vector<std::string>{"openid", "profile"}));
  EXPECT_EQ(config.additionalParameters.size(), 1u);
}

TEST(SignInConfigurationTest, BadConfigurationsAreRefusedWithTheFieldNamed) {
  // Has an issuer and no service configuration, the other accepted way to name the endpoints.
  const nlohmann::json good = {
      {"issuer", "https://id.example.com"}, {"clientId", "c"}, {"redirectUrl", "http://127.0.0.1/callback"}};
  struct Case {
    const char* name;
    nlohmann::json change;  // merged into good; null values remove
    const char* mentions;
  };
  // Half a service configuration is patched in beside the issuer, so having an issuer does not
  // excuse the missing tokenEndpoint.
  const std::vector<Case> cases = {
      {"no endpoints", {{"issuer", nullptr}}, "neither an issuer"},
      {"plain http issuer", {{"issuer", "http://id.example.com"}}, "issuer"},
      {"issuer not a text", {{"issuer", 7}}, "issuer"},
      {"half a service configuration",
       {{"serviceConfiguration", {{"authorizationEndpoint", "https://a.example/"}}}},
       "tokenEndpoint"},
      {"no client id", {{"clientId", nullptr}}, "clientId"},
      {"empty client id", {{"clientId", ""}}, "clientId"},
      {"a web redirect", {{"redirectUrl", "https://evil.example/callback"}}, "redirectUrl"},
      {"scopes not a list", {{"scopes", "openid"}}, "scopes"},
      {"a scope with a space", {{"scopes", {"open id"}}}, "scope"},
      {"too many scopes", {{"scopes", nlohmann::json(std::vector<std::string>(33, "s"))}}, "scopes"},
      {"a reserved parameter", {{"additionalParameters", {{"state", "mine"}}}}, "state"},
      {"a number parameter", {{"additionalParameters", {{"prompt", 1}}}}, "prompt"},
      {"a control character", {{"clientId", std::string("a\nb")}}, "clientId"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps one fault from carrying over to the next.
    auto config = good;
    // A merge patch adds or replaces members, and null deletes them: {"issuer": null} leaves only
    // clientId and redirectUrl.
    config.merge_patch(c.change);
    auto parsed = SignInConfiguration::fromScript(config);
    // Asserts because std::get<Error> below would throw if the configuration had been accepted.
    ASSERT_TRUE(std::holds_alternative<Error>(parsed)) << c.name;
    const auto& error = std::get<Error>(parsed);
    EXPECT_EQ(error.code, ErrorCode::SignInErrorInvalidConfiguration) << c.name;
    EXPECT_NE(error.description.find(c.mentions), std::string::npos) << c.name << ": " << error.description;
  }
  // A value that is not an object at all is refused as an error too.
  EXPECT_TRUE(std::holds_alternative<Error>(SignInConfiguration::fromScript("config")));
}

TEST(SignInConfigurationTest, TheTimeoutSettingFallsBackToFiveMinutes) {
  EXPECT_EQ(timeoutFromSetting(std::nullopt), Seconds(300));
  EXPECT_EQ(timeoutFromSetting("42"), Seconds(42));
  // Text is not read in part: "12s" does not give 12, nor "1e3" 1000. Zero, a negative number and
  // 90000 are numbers but out of range, and they get the default rather than the nearest limit.
  for (const auto* unreadable : {"", "0", "-5", "1e3", "90000", "12s"}) {
    EXPECT_EQ(timeoutFromSetting(std::string(unreadable)), Seconds(300)) << unreadable;
  }
}

}  // namespace
}  // namespace klaxo::signin
