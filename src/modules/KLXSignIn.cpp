/*
 * Runs a browser sign-in for the script and turns its outcome into a resolved token object or a
 * rejection with a stable code. One flow is kept at a time: authorize refuses while it is
 * unfinished and replaces it once it is done, and cancel acts on that same flow. Both are exported
 * for the main queue, which is why the flow is used without a lock. The time limit is fixed when
 * the module is made.
 */
#include "modules/KLXSignIn.h"

#include <cstdlib>

#include "base/Text.h"
#include "base/Time.h"
#include "modules/BridgeFailure.h"
#include "platform/Env.h"

namespace klaxo {
namespace {

void rejectWith(const platform::Reject& reject, const Error& error) {
  reject(KLXSignIn::rejectionCode(error), error.description, scriptErrorOf(error));
}

std::optional<std::string> timeoutSetting() {
  // Copied into a string at once, because the pointer from getenv may not survive later changes to
  // the process environment.
  const char* text = std::getenv("KLAXO_SIGN_IN_TIMEOUT_SECONDS");
  return text ? std::optional<std::string>(text) : std::nullopt;
}

}  // namespace

KLXSignIn::KLXSignIn() : timeout_(signin::timeoutFromSetting(timeoutSetting())) { exportMethods(); }

// Keeps only the address of the environment, so env must outlive the module.
KLXSignIn::KLXSignIn(platform::Env& env, Seconds timeout) : env_(&env), timeout_(timeout) { exportMethods(); }

// The script host makes modules without arguments: this is the module's one
// global lookup.
platform::Env& KLXSignIn::environment() const { return env_ != nullptr ? *env_ : platform::Env::current(); }

void KLXSignIn::exportMethods() {
  // The configuration is read whole by the sign-in, which names what is wrong with it.
  exportMethod("authorize",
               {.arguments = {{"config", platform::ArgumentKind::Any}}, .queue = platform::MethodQueue::Main},
               [this](const nlohmann::json& a, const platform::Resolve& resolve, const platform::Reject& reject) {
                 authorize(a[0], resolve, reject);
               });
  exportMethod(
      "cancel", {.queue = platform::MethodQueue::Main},
      [this](const nlohmann::json&, const platform::Resolve& resolve, const platform::Reject&) { cancel(resolve); });
}

std::string KLXSignIn::rejectionCode(const Error& error) {
  // Codes are compared only within the sign-in domain, since the same number in another domain
  // would mean a different error.
  if (error.domain != ErrorDomain::SignIn) return "E_SIGN_IN_FAILED";
  switch (error.code) {
    case ErrorCode::SignInErrorInvalidConfiguration: return "E_SIGN_IN_CONFIGURATION";
    case ErrorCode::SignInErrorBrowserUnavailable: return "E_SIGN_IN_BROWSER";
    case ErrorCode::SignInErrorListenerUnavailable: return "E_SIGN_IN_LISTENER";
    case ErrorCode::SignInErrorNoFlowManager: return "E_SIGN_IN_NO_FLOW_MANAGER";
    case ErrorCode::SignInErrorInProgress: return "E_SIGN_IN_IN_PROGRESS";
    case ErrorCode::SignInErrorCancelled: return "E_SIGN_IN_CANCELLED";
    case ErrorCode::SignInErrorTimedOut: return "E_SIGN_IN_TIMEOUT";
    case ErrorCode::SignInErrorStateMismatch: return "E_SIGN_IN_STATE";
    // Some causes share one script code, here and for the token errors below. The script can still
    // tell them apart by the description and error object that go with the rejection.
    case ErrorCode::SignInErrorWrongRedirect:
    case ErrorCode::SignInErrorMalformedRedirect: return "E_SIGN_IN_REDIRECT";
    case ErrorCode::SignInErrorDenied: return "E_SIGN_IN_DENIED";
    case ErrorCode::SignInErrorTokenRefused:
    case ErrorCode::SignInErrorTokenAnswer: return "E_SIGN_IN_TOKEN";
    case ErrorCode::SignInErrorDiscovery: return "E_SIGN_IN_DISCOVERY";
    case ErrorCode::SignInErrorNetwork: return "E_SIGN_IN_NETWORK";
    default: return "E_SIGN_IN_FAILED";
  }
}

nlohmann::json KLXSignIn::scriptResult(const signin::SignInTokens& tokens,
                                       const std::vector<std::string>& requestedScopes) {
  const auto& token = tokens.token;
  // The server names the scopes it granted when they differ from the ones
  // asked for; otherwise the request's stand.
  const auto scope = token.scope ? *token.scope : text::join(requestedScopes, " ", [](const auto& s) { return s; });
  nlohmann::json scopes = nlohmann::json::array();
  // Splitting can leave empty parts, which are dropped: "openid  email" with two spaces gives
  // ["openid", "email"], while the scope text itself keeps both spaces.
  for (auto& part : text::split(scope, ' ')) {
    if (!part.empty()) scopes.push_back(std::move(part));
  }
  auto orNull = [](const std::optional<std::string>& text) { return text ? nlohmann::json(*text) : nlohmann::json(); };
  // Requires an access token, which is read without a check. The other fields may be missing and
  // are then sent as null, so every key is present in the result.
  return {{"accessToken", *token.accessToken},
          {"refreshToken", orNull(token.refreshToken)},
          {"expiresAt", token.accessTokenExpirationDate
                            ? nlohmann::json(time::millisecondsSince1970(*token.accessTokenExpirationDate))
                            : nlohmann::json()},
          {"tokenType", orNull(token.tokenType)},
          {"idToken", orNull(tokens.idToken)},
          {"scope", scope.empty() ? nlohmann::json() : nlohmann::json(scope)},
          {"scopes", scopes}};
}

void KLXSignIn::authorize(const nlohmann::json& config, const platform::Resolve& resolve,
                          const platform::Reject& reject) {
  // Checked before the configuration is read, so a second call during a sign-in gets the
  // in-progress code even if its configuration is invalid.
  if (flow_ && !flow_->isFinished()) {
    return rejectWith(reject, Error{.domain = ErrorDomain::SignIn,
                                    .code = ErrorCode::SignInErrorInProgress,
                                    .description = "A sign-in is already running."});
  }
  auto parsed = signin::SignInConfiguration::fromScript(config);
  if (auto* error = std::get_if<Error>(&parsed)) return rejectWith(reject, *error);
  auto configuration = std::get<signin::SignInConfiguration>(std::move(parsed));
  // Copied before the configuration is moved into the flow, because the result needs the requested
  // scopes when the server names none.
  auto scopes = configuration.scopes;
  flow_ = std::make_shared<signin::BrowserSignInFlow>(
      environment(), std::move(configuration), timeout_,
      [scopes, resolve, reject](signin::BrowserSignInFlow::Outcome outcome) {
        if (auto* error = std::get_if<Error>(&outcome)) return rejectWith(reject, *error);
        resolve(scriptResult(std::get<signin::SignInTokens>(outcome), scopes));
      });
  // Started only after it is stored in flow_, so that cancel and a further authorize already see
  // it.
  flow_->start();
}

void KLXSignIn::cancel(const platform::Resolve& resolve) {
  // Read before cancelling, because the flow may be finished afterwards. The script gets true if
  // there was a sign-in to cancel and false if there was none, which is not an error.
  const bool running = flow_ && !flow_->isFinished();
  if (running) flow_->cancel();
  resolve(running);
}

KLAXO_REGISTER_SCRIPT_MODULE(KLXSignIn)

}  // namespace klaxo
