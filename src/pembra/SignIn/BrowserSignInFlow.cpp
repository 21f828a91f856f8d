/*
 * Runs one browser sign-in as a state machine on the main queue. Endpoints come from the
 * configuration or from discovery; then the proof key, the state and the way back are prepared
 * before the browser opens. The redirect arrives through the loopback listener or through the flow
 * manager, and its code is exchanged for tokens. Every ending, whether success, error, timeout or
 * cancellation, goes through finish, which releases what was opened and reports the outcome.
 * Asynchronous callbacks hold the flow weakly, so its owner must keep a shared pointer to it until
 * the completion runs.
 */
#include "pembra/SignIn/BrowserSignInFlow.h"

#include "base/Log.h"
#include "base/crypto/SecureRandom.h"
#include "pembra/SignIn/AuthorizationRequest.h"
#include "platform/Application.h"
#include "platform/BrowserLauncher.h"
#include "platform/Env.h"

namespace klaxo::signin {
namespace {

Error failure(long long code, std::string description) {
  return Error{.domain = ErrorDomain::SignIn, .code = code, .description = std::move(description)};
}

// The pages the browser shows once it has come back.
constexpr const char* kDonePage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Signed in</title></head>"
    "<body><h1>Signed in</h1><p>You can close this window and return to Klaxo.</p></body></html>";
constexpr const char* kFailedPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Sign-in failed</title></head>"
    "<body><h1>Sign-in failed</h1><p>You can close this window and try again from Klaxo.</p></body></html>";

// The endpoint without its query, for log lines.
std::string withoutQuery(const std::string& url) { return url.substr(0, url.find('?')); }

}  // namespace

BrowserSignInFlow::BrowserSignInFlow(platform::Env& env, SignInConfiguration configuration, Seconds timeout,
                                     Completion completion)
    : env_(env),
      configuration_(std::move(configuration)),
      timeout_(timeout),
      completion_(std::move(completion)),
      redirect_(configuration_.redirect) {}

// Covers a flow released before it ended; finish has already reset the listener and wiped the
// verifier otherwise.
BrowserSignInFlow::~BrowserSignInFlow() {
  if (listener_) listener_->close();
  crypto::cleanse(proofKey_.verifier);
}

// Null when there is no application or its delegate is not a flow manager. Looked up anew on each
// use instead of being stored.
std::shared_ptr<platform::AuthorizationFlowManager> BrowserSignInFlow::flowManager() const {
  if (!env_.application) return nullptr;
  return std::dynamic_pointer_cast<platform::AuthorizationFlowManager>(env_.application->delegate());
}

void BrowserSignInFlow::start() {
  // A flow runs once: a second start, or one after cancel, does nothing.
  if (phase_ != Phase::Idle) return;
  std::weak_ptr<BrowserSignInFlow> weak = weak_from_this();
  // Started before discovery, so the one timeout covers the whole flow, including the code
  // exchange.
  timer_ = env_.scheduler->mainQueue().postDelayed(timeout_, [weak] {
    if (auto self = weak.lock()) {
      self->finish(failure(ErrorCode::SignInErrorTimedOut, "The sign-in did not finish in time."));
    }
  });
  // With configured endpoints the preparation runs inside this call, so a failure there reaches
  // the completion before start returns.
  if (configuration_.endpoints) return beginWith(*configuration_.endpoints);
  phase_ = Phase::Discovering;
  Log::info("Sign-in: reading the issuer's discovery document.");
  // Without endpoints the configuration must name an issuer, which is dereferenced here unchecked.
  request_ = env_.httpClient->send(discoveryRequest(*configuration_.issuer), env_.scheduler->mainQueue(),
                                   [weak](const platform::HttpResult& result) {
                                     auto self = weak.lock();
                                     // The flow may have timed out or been cancelled while the
                                     // answer was on its way; a late answer must not restart it.
                                     if (!self || self->phase_ != Phase::Discovering) return;
                                     auto endpoints = readDiscoveryAnswer(result);
                                     if (auto* error = std::get_if<Error>(&endpoints)) return self->finish(*error);
                                     self->beginWith(std::get<ServiceConfiguration>(endpoints));
                                   });
}

void BrowserSignInFlow::beginWith(ServiceConfiguration endpoints) {
  endpoints_ = std::move(endpoints);
  auto proofKey = makeProofKey();
  auto state = makeState();
  // Checked before anything is opened: without both values the redirect could not be tied to this
  // flow.
  if (!proofKey || !state) {
    return finish(failure(ErrorCode::SignInErrorRandomUnavailable, "The system's random generator failed."));
  }
  proofKey_ = std::move(*proofKey);
  state_ = std::move(*state);

  auto manager = flowManager();
  // A private-scheme redirect reaches the application only, so without a manager to pass it on the
  // flow would wait until its timeout.
  if (redirect_.kind == RedirectTarget::Kind::PrivateScheme && !manager) {
    return finish(failure(ErrorCode::SignInErrorNoFlowManager,
                          "No flow manager hands redirects to " + redirect_.scheme + ": to the sign-in."));
  }
  if (redirect_.kind == RedirectTarget::Kind::Loopback) {
    // Must precede the request below: the listener fills in the real host and port, which
    // redirect_.url() then puts into the request.
    if (auto error = openListener()) return finish(*error);
  }
  // The loopback redirect needs no hand-over, but a flow manager that asks
  // for the current flow should still find it.
  if (manager) manager->setAuthorizationFlowManagerDelegate(weak_from_this());

  AuthorizationRequest request{.authorizationEndpoint = endpoints_.authorizationEndpoint,
                               .clientId = configuration_.clientId,
                               .redirectUrl = redirect_.url(),
                               .scopes = configuration_.scopes,
                               .additionalParameters = configuration_.additionalParameters,
                               .state = state_,
                               .codeChallenge = proofKey_.challenge};
  // Set before the browser opens, because redirects are refused in any other phase.
  phase_ = Phase::WaitingForBrowser;
  Log::info("Sign-in: opening the browser at " + withoutQuery(endpoints_.authorizationEndpoint) + ", redirect to " +
            redirect_.url() + ".");
  if (!env_.browserLauncher) {
    return finish(failure(ErrorCode::SignInErrorBrowserUnavailable, "This platform has no browser to open."));
  }
  if (auto error = env_.browserLauncher->openUrl(request.url())) return finish(*error);
}

std::optional<Error> BrowserSignInFlow::openListener() {
  if (!env_.loopbackListeners) {
    return failure(ErrorCode::SignInErrorListenerUnavailable, "This platform cannot listen on the loopback address.");
  }
  std::weak_ptr<BrowserSignInFlow> weak = weak_from_this();
  auto listening = env_.loopbackListeners->listen(
      redirect_.port, env_.scheduler->mainQueue(),
      [weak](const platform::LoopbackRequest& request, platform::LoopbackRespond respond) {
        auto self = weak.lock();
        // The browser still gets an answer when the flow is gone.
        if (!self) return respond({.status = 400, .html = kFailedPage});
        self->onLoopbackRequest(request, std::move(respond));
      });
  if (auto* error = std::get_if<Error>(&listening)) return *error;
  listener_ = std::get<std::shared_ptr<platform::LoopbackListener>>(listening);
  // The listener's own port and host replace the configured ones, so the URL sent to the server
  // names the address actually bound.
  redirect_.port = listener_->port();
  redirect_.host = listener_->host();
  return std::nullopt;
}

void BrowserSignInFlow::onLoopbackRequest(const platform::LoopbackRequest& request, platform::LoopbackRespond respond) {
  if (phase_ != Phase::WaitingForBrowser) return respond({.status = 400, .html = kFailedPage});
  // Anything local may connect to the listener: only a request to the
  // redirect's path carrying this flow's state is the browser coming back.
  // Others get an error page and the flow keeps waiting.
  if (request.problem) return answerStray(respond, 400, "an unreadable request (" + *request.problem + ").");
  if (request.method != "GET") return answerStray(respond, 404, "a request with another method than GET.");
  if (request.target.size() > kMaxRedirectBytes) return answerStray(respond, 400, "an oversized request.");
  const auto received = splitRequestTarget(request.target);
  auto judged = judgeRedirect(redirect_, received, state_);
  // SignInErrorDenied is returned only after the state matched, so it ends the flow. Other
  // failures may come from an unrelated local request and leave the flow waiting.
  if (const auto* error = std::get_if<Error>(&judged); error && error->code != ErrorCode::SignInErrorDenied) {
    const bool elsewhere = error->code == ErrorCode::SignInErrorWrongRedirect;
    return answerStray(respond, elsewhere ? 404 : 400, error->description);
  }
  // Held back until finish, so the page the browser shows reflects the result of the exchange and
  // not just the arrival of the code.
  pendingRespond_ = std::move(respond);
  if (auto* error = std::get_if<Error>(&judged)) return finish(*error);
  exchange(std::get<std::string>(judged));
}

void BrowserSignInFlow::answerStray(const platform::LoopbackRespond& respond, int status, const std::string& what) {
  Log::info("Sign-in: the listener answered " + std::to_string(status) + " to a request that is not this sign-in's " +
            "redirect: " + what + " Still waiting for the browser.");
  respond({.status = status, .html = kFailedPage});
}

bool BrowserSignInFlow::resumeExternalUserAgentFlowWithURL(const std::string& url) {
  // False tells the caller that the URL was not taken. From the scheme check on, the URL counts as
  // this flow's and the result is true, even if the sign-in fails.
  if (phase_ != Phase::WaitingForBrowser || redirect_.kind != RedirectTarget::Kind::PrivateScheme) return false;
  auto received = splitRedirectUrl(url);
  if (!received || received->scheme != redirect_.scheme) return false;
  // The limit covers path and query, so the scheme and its ":" are added: for "app" it is 8192 + 3
  // + 1 = 8196 bytes.
  if (url.size() > kMaxRedirectBytes + redirect_.scheme.size() + 1) {
    finish(failure(ErrorCode::SignInErrorMalformedRedirect, "The browser came back with an oversized answer."));
    return true;
  }
  takeRedirect(*received);
  return true;
}

void BrowserSignInFlow::takeRedirect(const ReceivedRedirect& received) {
  auto judged = judgeRedirect(redirect_, received, state_);
  // Unlike on the loopback path, any failed judgement ends the flow here.
  if (auto* error = std::get_if<Error>(&judged)) return finish(*error);
  exchange(std::get<std::string>(judged));
}

void BrowserSignInFlow::exchange(const std::string& code) {
  // Leaving WaitingForBrowser first turns away further redirects, so at most one code is
  // exchanged.
  phase_ = Phase::Exchanging;
  // The listener has had its one request; nothing else may arrive.
  Log::info("Sign-in: the browser came back; exchanging the code at " + withoutQuery(endpoints_.tokenEndpoint) + ".");
  std::weak_ptr<BrowserSignInFlow> weak = weak_from_this();
  auto clock = env_.clock;
  request_ = env_.httpClient->send(
      codeExchangeRequest(endpoints_.tokenEndpoint, configuration_.clientId, code, proofKey_.verifier, redirect_.url()),
      env_.scheduler->mainQueue(), [weak, clock](const platform::HttpResult& result) {
        auto self = weak.lock();
        if (!self || self->phase_ != Phase::Exchanging) return;
        // The time is read when the answer arrives, not when the request was sent.
        self->finish(readTokenAnswer(result, clock->now()));
      });
}

void BrowserSignInFlow::finish(Outcome outcome) {
  // Whichever ending comes first wins, and setting the phase at once makes calls from within the
  // steps below do nothing.
  if (phase_ == Phase::Finished) return;
  phase_ = Phase::Finished;
  timer_.cancel();
  request_.cancel();
  // Points into outcome, which therefore may be moved only at the very end.
  const auto* error = std::get_if<Error>(&outcome);
  if (pendingRespond_) {
    // Answered before the listener closes, while the browser's connection is still waiting for its
    // page.
    pendingRespond_({.status = error ? 400 : 200, .html = error ? kFailedPage : kDonePage});
    pendingRespond_ = nullptr;
  }
  if (listener_) {
    listener_->close();
    listener_.reset();
  }
  // Clears the registration only if it is still this flow's, so a newer sign-in keeps its own.
  if (auto manager = flowManager(); manager && manager->authorizationFlowManagerDelegate().get() == this) {
    manager->setAuthorizationFlowManagerDelegate({});
  }
  crypto::cleanse(proofKey_.verifier);
  Log::info(error ? "Sign-in failed: " + error->description : std::string("Sign-in finished with new tokens."));
  // Moved out first, and no member is touched after the call, so the completion may drop the last
  // reference to the flow.
  auto completion = std::move(completion_);
  completion_ = nullptr;
  if (completion) completion(std::move(outcome));
}

void BrowserSignInFlow::cancel() { finish(failure(ErrorCode::SignInErrorCancelled, "The sign-in was cancelled.")); }

}  // namespace klaxo::signin
