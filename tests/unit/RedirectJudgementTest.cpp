/*
 * Splits a request target or a full redirect URL, then judges it against the expected redirect and
 * the state of the sign-in. The outcome is a variant: the authorization code, or an Error in the
 * sign-in domain. The state is judged before an error answer is reported, so an answer that lacks
 * it yields a state mismatch and not a denial. The table covers the loopback form, and the checks
 * after it cover the private scheme.
 */
#include <gtest/gtest.h>

#include "pembra/SignIn/AuthorizationRequest.h"

namespace klaxo::signin {
namespace {

TEST(RedirectJudgementTest, OnlyTheExpectedPathAndStateGiveTheCode) {
  // The request targets below carry neither host nor port, so only the path of this redirect can
  // be compared with them.
  const auto loopback = *RedirectTarget::parse("http://127.0.0.1:50000/callback");
  struct Case {
    const char* name;
    std::string target;
    std::optional<std::string> code;  // the code, or none with errorCode
    long long errorCode = 0;
  };
  const std::vector<Case> cases = {
      {"the answer", "/callback?code=c%2F1&state=S1", "c/1"},
      {"a fragment is dropped", "/callback?state=S1&code=c1#x", "c1"},
      {"another path", "/other?code=c1&state=S1", std::nullopt, ErrorCode::SignInErrorWrongRedirect},
      {"no state", "/callback?code=c1", std::nullopt, ErrorCode::SignInErrorStateMismatch},
      {"a tampered state", "/callback?code=c1&state=S2", std::nullopt, ErrorCode::SignInErrorStateMismatch},
      {"a longer state", "/callback?code=c1&state=S1x", std::nullopt, ErrorCode::SignInErrorStateMismatch},
      {"an error without the state is not believed", "/callback?error=access_denied", std::nullopt,
       ErrorCode::SignInErrorStateMismatch},
      {"an error", "/callback?error=access_denied&error_description=User+said+no&state=S1", std::nullopt,
       ErrorCode::SignInErrorDenied},
      {"no code", "/callback?state=S1", std::nullopt, ErrorCode::SignInErrorMalformedRedirect},
      {"an empty code", "/callback?state=S1&code=", std::nullopt, ErrorCode::SignInErrorMalformedRedirect},
      {"a broken escape", "/callback?state=S1&code=%zz", std::nullopt, ErrorCode::SignInErrorMalformedRedirect},
      {"too many fields",
       "/callback?state=S1&code=c" + std::string(40, '&') +
           [] {
             // Builds &f0=1 to &f39=1. With state and code the query has 42 named fields, besides
             // the 40 empty pieces between the bare ampersands.
             std::string many;
             for (int i = 0; i < 40; ++i) many += "&f" + std::to_string(i) + "=1";
             return many;
           }(),
       std::nullopt, ErrorCode::SignInErrorMalformedRedirect},
      {"a huge query", "/callback?state=S1&code=c&pad=" + std::string(9000, 'x'), std::nullopt,
       ErrorCode::SignInErrorMalformedRedirect},
  };
  for (const auto& c : cases) {
    auto judged = judgeRedirect(loopback, splitRequestTarget(c.target), "S1");
    if (c.code) {
      // The streamed text is evaluated only when the assertion fails, so std::get<Error> is not
      // reached while the variant holds a code.
      ASSERT_TRUE(std::holds_alternative<std::string>(judged)) << c.name << ": " << std::get<Error>(judged).description;
      EXPECT_EQ(std::get<std::string>(judged), *c.code) << c.name;
    } else {
      ASSERT_TRUE(std::holds_alternative<Error>(judged)) << c.name;
      EXPECT_EQ(std::get<Error>(judged).code, c.errorCode) << c.name;
      EXPECT_EQ(std::get<Error>(judged).domain, ErrorDomain::SignIn) << c.name;
    }
  }
  // Index 7 is the row named "an error"; a row inserted above it shifts the index.
  auto denied = judgeRedirect(loopback, splitRequestTarget(cases[7].target), "S1");
  // The user info takes over both error fields with plus signs decoded to spaces, and leaves the
  // state out.
  EXPECT_EQ(std::get<Error>(denied).userInfo,
            (nlohmann::json{{"error", "access_denied"}, {"error_description", "User said no"}}));

  const auto scheme = *RedirectTarget::parse("com.tarvel.pembra:/oauthredirect");
  // The scheme arrives in other letter case than the expected one and must still match.
  auto delivered = splitRedirectUrl("COM.Tarvel.Pembra:/oauthredirect?code=c9&state=S1");
  ASSERT_TRUE(delivered);
  EXPECT_EQ(std::get<std::string>(judgeRedirect(scheme, *delivered, "S1")), "c9");
  // Scheme and state are right here, so the path alone decides.
  EXPECT_EQ(
      std::get<Error>(judgeRedirect(scheme, *splitRedirectUrl("com.tarvel.pembra:/elsewhere?code=c9&state=S1"), "S1"))
          .code,
      ErrorCode::SignInErrorWrongRedirect);
}

}  // namespace
}  // namespace klaxo::signin
