#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/Error.h"
#include "pembra/SignIn/Pkce.h"
#include "pembra/SignIn/SignInConfiguration.h"
#include "pembra/SignIn/TokenExchange.h"
#include "platform/ApplicationDelegate.h"
#include "platform/HttpClient.h"
#include "platform/LoopbackListener.h"

namespace klaxo {
namespace platform {
class Env;
}

namespace signin {

// One sign-in in the user's browser, start to finish: the discovery document
// when only an issuer is named, a proof key and a state, a loopback listener
// or the flow manager's hand-over for the private-use scheme, the browser,
// the redirect (judged once), the one code exchange and the end: tokens or
// an error, after which everything it opened is closed. A timer ends a flow
// the browser never comes back from.
// Thread safety: main queue only (the flow manager and the listener's
// handler call it there too).
class BrowserSignInFlow : public platform::ExternalUserAgentFlow,
                          public std::enable_shared_from_this<BrowserSignInFlow> {
 public:
  using Outcome = std::variant<SignInTokens, Error>;
  using Completion = std::function<void(Outcome outcome)>;

  // env serves the scheduler, the HTTP client, the browser, the listeners
  // and the application; it outlives the flow. completion runs once.
  BrowserSignInFlow(platform::Env& env, SignInConfiguration configuration, Seconds timeout, Completion completion);
  ~BrowserSignInFlow() override;

  void start();
  // Ends a running flow with a cancellation; nothing once it has ended.
  void cancel();
  bool isFinished() const { return phase_ == Phase::Finished; }

  // Takes a redirect the desktop delivered to the application when it has
  // this flow's private-use scheme; false for any other URL.
  bool resumeExternalUserAgentFlowWithURL(const std::string& url) override;

 private:
  enum class Phase { Idle, Discovering, WaitingForBrowser, Exchanging, Finished };

  void beginWith(ServiceConfiguration endpoints);
  std::optional<Error> openListener();
  void onLoopbackRequest(const platform::LoopbackRequest& request, platform::LoopbackRespond respond);
  // Answers a request that is not the redirect with an error page.
  void answerStray(const platform::LoopbackRespond& respond, int status, const std::string& what);
  // Judges the redirect and exchanges its code, or ends with the reason.
  void takeRedirect(const ReceivedRedirect& received);
  void exchange(const std::string& code);
  void finish(Outcome outcome);
  std::shared_ptr<platform::AuthorizationFlowManager> flowManager() const;

  platform::Env& env_;
  const SignInConfiguration configuration_;
  const Seconds timeout_;
  Completion completion_;
  Phase phase_ = Phase::Idle;
  ServiceConfiguration endpoints_;
  RedirectTarget redirect_;
  ProofKey proofKey_;
  std::string state_;
  std::shared_ptr<platform::LoopbackListener> listener_;
  // The browser's request to the listener, answered when the flow ends.
  platform::LoopbackRespond pendingRespond_;
  platform::DelayedTask timer_;
  platform::HttpTask request_;
};

}  // namespace signin
}  // namespace klaxo
