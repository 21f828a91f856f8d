// What comes back from the browser sign-in: the first byte picks the input
// kind, the rest is the input.
//   0: a URL the desktop delivered, judged against the private-use redirect;
//   1: a loopback request target, judged against the loopback redirect;
//   2: a redirect URL from the script's configuration;
//   3: the token endpoint's answer to the code (the next byte picks the status);
//   4: the script's configuration as JSON.
#include <array>

#include "FuzzWorld.h"
#include "base/JsonNesting.h"
#include "pembra/SignIn/AuthorizationRequest.h"
#include "pembra/SignIn/SignInConfiguration.h"
#include "pembra/SignIn/TokenExchange.h"

namespace {
constexpr std::array<int, 6> kStatuses = {200, 400, 401, 500, 302, 201};
const std::string kState = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace klaxo::signin;
  if (size == 0) return 0;
  const auto text = klaxo::fuzz::textOf(data + 1, size - 1);
  switch (data[0] % 5) {
    case 0:
      if (auto received = splitRedirectUrl(text)) {
        (void)judgeRedirect(*RedirectTarget::parse("com.tarvel.pembra:/oauthredirect"), *received, kState);
      }
      break;
    case 1:
      (void)judgeRedirect(*RedirectTarget::parse("http://127.0.0.1:50000/callback"), splitRequestTarget(text), kState);
      break;
    case 2:
      if (auto target = RedirectTarget::parse(text)) (void)target->url();
      break;
    case 3:
      if (!text.empty()) {
        const int status = kStatuses[static_cast<unsigned char>(text[0]) % kStatuses.size()];
        (void)readTokenAnswer(klaxo::platform::fake::makeJsonResponse(status, text.substr(1)),
                              klaxo::platform::WallTime());
      }
      break;
    default: {
      auto config = klaxo::parseBoundedJson(text);
      if (!config.is_discarded()) (void)SignInConfiguration::fromScript(config);
    }
  }
  return 0;
}
