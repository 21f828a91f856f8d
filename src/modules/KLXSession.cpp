/*
 * Moves tokens and session data between the script and the stored authorization. The script pushes
 * a session or a token set in; it gets the current tokens back on request or through an event when
 * they change. Requests for the tokens pass one at a time through a process-wide gate, and a token
 * close to its expiry is refreshed before it is handed out. Whoever enters the gate must release
 * it once, either directly or when the refresh completes.
 */
#include <chrono>

#include "Klaxo/LocationProcessor.h"
#include "base/Time.h"
#include "modules/BridgeArguments.h"
#include "modules/BridgeFailure.h"
#include "modules/KLX.h"
#include "pembra/Registration/SignOutHelper.h"
#include "pembra/Rest/ApiEndpoints.h"
#include "pembra/Rest/OAuth/OAuth2Utils.h"
#include "pembra/SharedEngine.h"
#include "platform/Env.h"
#include "platform/logging/Logging.h"
#include "preferences/AppPreferences.h"

// The sign-in context and the tokens, in both directions between the script
// and the core.
namespace klaxo {
namespace {

constexpr const char* kContextCode = "CONTEXT_UPDATE_FAILED";
constexpr const char* kContextMessage = "Context update failed";
constexpr const char* kTokenCode = "GET_AUTHENTICATION_CONTEXT_FAILED";
constexpr const char* kTokenMessage = "Get authentication context failed";

// Used both for the caller that started the refresh and for those that waited on it, so they get
// the same code and message.
void rejectFailedRefresh(const platform::Reject& reject, const Error& error) {
  reject(kTokenCode, "Get authentication context failed. Token refresh failed!", scriptErrorOf(error));
}

}  // namespace

void KLX::exportSessionMethods() {
  using platform::ArgumentKind;
  using platform::MethodQueue;
  exportMethod("logout", {.queue = MethodQueue::Main},
               [this](const nlohmann::json&, const platform::Resolve& resolve, const platform::Reject& reject) {
                 logout(resolve, reject);
               });
  // Both methods that take a context share this declaration. A refused argument carries the same
  // code, message and number as a failure inside the methods, so the script handles one kind of
  // rejection.
  const platform::MethodDeclaration takesContext{.arguments = {{"context", ArgumentKind::ObjectOrNull, "The context"}},
                                                 .queue = MethodQueue::Main,
                                                 .refuse = refusal(kContextCode, kContextMessage, 73272)};
  exportMethod("contextUpdated", takesContext,
               [this](const nlohmann::json& a, const platform::Resolve& resolve, const platform::Reject& reject) {
                 contextUpdated(a[0], resolve, reject);
               });
  exportMethod("updateAuthorizationContext", takesContext,
               [this](const nlohmann::json& a, const platform::Resolve& resolve, const platform::Reject& reject) {
                 updateAuthorizationContext(a[0], resolve, reject);
               });
  exportMethod("getAuthorizationContext", {},
               [this](const nlohmann::json&, const platform::Resolve& resolve, const platform::Reject& reject) {
                 getAuthorizationContext(resolve, reject);
               });
  // Does no work; it answers null so that a script calling it is not left waiting.
  exportMethod(
      "upgradeIfNecessary", {.queue = MethodQueue::Main},
      [](const nlohmann::json&, const platform::Resolve& resolve, const platform::Reject&) { resolve(nullptr); });
}

std::optional<nlohmann::json> KLX::resolveAuthorizationContext() {
  auto authorization = OAuth2Utils::getAuthorization();
  if (!authorization) return std::nullopt;
  auto token = authorization->authState()->lastTokenResponse();
  // Without an access token there is no context at all, even if a refresh token is present.
  if (!token.accessToken) return std::nullopt;
  nlohmann::json context = {{"accessToken", *token.accessToken}};
  // Optional fields are left out rather than set to null, so the script has to test whether the
  // key exists.
  if (token.refreshToken) context["refreshToken"] = *token.refreshToken;
  if (token.accessTokenExpirationDate) {
    context["expiresAt"] = time::millisecondsSince1970(*token.accessTokenExpirationDate);
  }
  return context;
}

void KLX::resolveAuthorizationContextWithResolver(const platform::Resolve& resolve) {
  // The context is read when the task runs on the main queue, not when it is posted, so the script
  // gets the tokens that are current at that moment.
  mainQueue().post([resolve] {
    auto context = resolveAuthorizationContext();
    resolve(context ? *context : nlohmann::json(nullptr));
  });
}

void KLX::onAuthorizationContextUpdated() {
  auto instance = sharedInstance();
  if (!instance || !instance->hasListeners()) return;
  auto context = resolveAuthorizationContext();
  // Listeners get null when there is no usable token, which is how they can notice a sign-out.
  instance->sendEvent("onAuthorizationContextUpdated", context ? *context : nlohmann::json(nullptr));
}

void KLX::logout(const platform::Resolve& resolve, const platform::Reject& reject) {
  // Every listed event learns that this user signed out, while the
  // authorization can still sign the requests.
  SharedEngine::get()->sendAllTrackingUpdatesWithLogout(true);
  // The promise is passed on, so the script's answer comes from the sign-out and not from this
  // method.
  SignOutHelper::logoutWithResolver(resolve, reject);
}

void KLX::contextUpdated(const nlohmann::json& context, const platform::Resolve& resolve,
                         const platform::Reject& reject) {
  guarded(reject, kContextCode, kContextMessage, 73272, [&] {
    // A null context carries nothing: the default base URL, no debug mode
    // and no session.
    const auto map = context.is_null() ? nlohmann::json::object() : context;
    preferences().setApiUrl(BridgeArguments::optionalText(map, "apiUrl"));
    preferences().setDevelopmentModeEnabled(BridgeArguments::flag(map, "debugMode"));
    auto session = map.find("session");
    // A session that is missing, null or not an object counts as no session. For example,
    // {"session": null} takes the else branch, which clears the preferences and stops tracking and
    // location.
    if (session != map.end() && session->is_object()) {
      preferences().loadFromSessionJSON(*session);
    } else {
      preferences().clearPreferences();
      auto engine = SharedEngine::get();
      engine->shutdownTrackingServices();
      engine->shutdownLocationServices();
    }
    // Saves the outcome of either branch, so it has to come after both.
    preferences().savePreferences();
    resolve(true);
  });
}

void KLX::updateAuthorizationContext(const nlohmann::json& context, const platform::Resolve& resolve,
                                     const platform::Reject& reject) {
  guarded(reject, kContextCode, kContextMessage, 73272, [&] {
    if (context.is_null()) {
      // A null context is the script's way to sign out; it is a success, not a bad argument.
      OAuth2Utils::signOut();
      resolve(true);
      return;
    }
    auto accessToken = BridgeArguments::optionalText(context, "accessToken");
    auto refreshToken = BridgeArguments::optionalText(context, "refreshToken");
    // A token set is never built from a context that lacks a token.
    if (!accessToken || !refreshToken) {
      throw BridgeFailure("NSInvalidArgumentException", "The context lacks its access or refresh token.");
    }
    auto expiresAt = BridgeArguments::expiresAtArgument(context);
    auto authorization = OAuth2Utils::authorizationFromTokens(*accessToken, *refreshToken, expiresAt,
                                                              BridgeArguments::optionalText(context, "scope"));
    // Tokens that would be gone after a restart are not taken as stored.
    if (!OAuth2Utils::saveToKeychain(*authorization)) {
      throw BridgeFailure("NSInternalInconsistencyException", "The tokens could not be stored.");
    }
    // Comes into use only after the keychain has taken it. When storing fails, the throw above
    // leaves the current authorization in place.
    OAuth2Utils::setAuthorization(authorization);
    resolve(true);
  });
}

void KLX::getAuthorizationContext(const platform::Resolve& resolve, const platform::Reject& reject) {
  auto gate = tokenRefreshGate();
  // The callback runs when it is this caller's turn. Its argument is set when a refresh failed
  // while the caller waited.
  gate->enter([this, gate, resolve, reject](std::optional<Error> failedRefresh) {
    // Records who has to release the gate: this callback, or the completion of a refresh it
    // started.
    bool handedOver = false;
    guarded(reject, kTokenCode, kTokenMessage, 123573, [&] {
      // A refresh that failed while this caller waited answers it too: a
      // second attempt at once would fail the same way and keep every later
      // caller waiting.
      if (failedRefresh) {
        rejectFailedRefresh(reject, *failedRefresh);
        return;
      }
      auto authorization = OAuth2Utils::getAuthorization();
      auto token = authorization ? authorization->authState()->lastTokenResponse() : TokenResponse{};
      if (!token.accessToken) {
        // Not being signed in is answered with null, not with a rejection.
        resolve(nullptr);
        return;
      }
      auto now = environment().clock->now();
      // Refreshes a token with less than 60 seconds left, so the script does not get one that is
      // about to lapse. With 45 seconds left it is refreshed; with exactly 60, or with no expiry
      // date, it is handed out as it is.
      if (token.accessTokenExpirationDate && *token.accessTokenExpirationDate < now + std::chrono::seconds(60)) {
        handedOver = true;  // the refresh releases the gate when it completes
        refreshThenResolve(resolve, reject);
        return;
      }
      resolveAuthorizationContextWithResolver(resolve);
    });
    // Placed after the guarded block so that the early returns inside it also release the gate.
    // Leaving twice, here and after a refresh, would break the one-at-a-time rule.
    if (!handedOver) gate->leave();
  });
}

void KLX::refreshThenResolve(const platform::Resolve& resolve, const platform::Reject& reject) {
  bridgeLog(LogKind::Info, "Refetching session to update about to expire or expired token.");
  platform::HttpRequest request;
  request.url = ApiEndpoints(preferences().apiUrl()).session();
  // The session request is made for its effect on the token: the response body is ignored, and
  // only the error decides what the script gets.
  OAuth2Utils::fetcherServiceForRequest(std::move(request), RequestForm::ReadOnly)
      .beginFetch([resolve, reject](const std::optional<std::string>&, const std::optional<Error>& error) {
        std::optional<Error> transientFailure;
        if (!error) {
          resolveAuthorizationContextWithResolver(resolve);
        } else if (error->domain == ErrorDomain::OAuthToken) {
          // The token itself was refused, so trying again with it is pointless. The state is
          // cleared and the script gets null, as if nobody were signed in.
          OAuth2Utils::signOut();
          bridgeLog(LogKind::Info, "Authorization error during token refresh, clearing state. " + error->description);
          resolve(nullptr);
        } else {
          bridgeLog(LogKind::Info, "Transient error during token refresh. " + error->description);
          rejectFailedRefresh(reject, *error);
          // Only this kind of failure is passed to the waiting callers. After a success or a
          // sign-out they get no error and look at the authorization themselves.
          transientFailure = error;
        }
        // The gate is looked up again instead of captured with the module, so this completion does
        // not depend on the module still being alive.
        tokenRefreshGate()->finishRefresh(std::move(transientFailure));
      });
}

}  // namespace klaxo
