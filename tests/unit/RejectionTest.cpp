/*
 * Sends errors through a promise's reject function and inspects the message that would reach the
 * script. An error passed directly loses its description on the way; scriptErrorOf copies that
 * text into the user info first, which is how it gets across.
 */
#include <gtest/gtest.h>

#include "modules/BridgeFailure.h"
#include "platform/script/ScriptModule.h"

namespace klaxo {
namespace {

using nlohmann::json;

// The message one rejection sends towards the script.
json rejectionOf(const Error& error) {
  // The callback fills this by reference, so the message must have been sent by the time reject
  // returns; otherwise a null is compared.
  json sent;
  auto [resolve, reject] = platform::PromiseSettler::make("Probe.call", [&sent](json message) { sent = message; });
  reject("E_PROBE", "Probe failed", error);
  return sent;
}

TEST(RejectionTest, TheScriptGetsTheDomainCodeAndUserInfoButNeverTheDescription) {
  struct Case {
    Error error;
    json expected;
  };
  // Missing user info is sent as an empty object, not as null, and a code of 2^40 checks that
  // nothing narrows it to 32 bits.
  const Case cases[] = {
      {Error{.domain = "pembra", .code = 42, .userInfo = {{"k", "v"}}},
       {{"domain", "pembra"}, {"code", 42}, {"userInfo", {{"k", "v"}}}}},
      {Error{.domain = ErrorDomain::HttpStatus,
             .code = 503,
             .description = "The server answered HTTP 503.",
             .userInfo = {{"data", "busy"}}},
       {{"domain", ErrorDomain::HttpStatus}, {"code", 503}, {"userInfo", {{"data", "busy"}}}}},
      {Error{.description = "only a text"}, {{"domain", ""}, {"code", 0}, {"userInfo", json::object()}}},
      {Error{.domain = "wide", .code = 1LL << 40},
       {{"domain", "wide"}, {"code", 1LL << 40}, {"userInfo", json::object()}}},
  };
  for (const auto& c : cases) {
    // The whole message is compared, so a description under any key would fail the test.
    EXPECT_EQ(rejectionOf(c.error),
              json({{"type", "reject"}, {"code", "E_PROBE"}, {"message", "Probe failed"}, {"error", c.expected}}))
        << c.error.description;
  }
}

TEST(RejectionTest, AFailedOperationHandsItsDescriptionOverInTheUserInfo) {
  const Error failed{.domain = ErrorDomain::HttpStatus,
                     .code = 500,
                     .description = "The server answered HTTP 500.",
                     .userInfo = {{"data", "{}"}}};
  // The description joins the existing data entry and does not replace it.
  EXPECT_EQ(rejectionOf(scriptErrorOf(failed))["error"],
            json({{"domain", ErrorDomain::HttpStatus},
                  {"code", 500},
                  {"userInfo", {{"data", "{}"}, {"description", "The server answered HTTP 500."}}}}));
}

}  // namespace
}  // namespace klaxo
