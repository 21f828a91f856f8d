/*
 * Carries the signing authorization between the script's tokens, the keychain and the fetchers.
 * Tokens are turned into OAuth parameters, then into a token response and an auth state, and
 * setAuthorization makes the result current. From then on a change of that state comes back
 * through didChangeState, which saves the authorization and then calls the handler. The static
 * methods work on the shared instance, whose mutex covers just the pointer to the authorization;
 * the handler lives apart from it under a mutex of its own.
 */
#include "pembra/Rest/OAuth/OAuth2Utils.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "base/SharedInstance.h"
#include "base/Text.h"
#include "base/Time.h"
#include "pembra/Rest/ApiEndpoints.h"
#include "pembra/Rest/RestClient.h"
#include "platform/Application.h"
#include "platform/Env.h"
#include "platform/EnvMadeInstance.h"
#include "platform/Keychain.h"
#include "platform/ObjectStore.h"
#include "platform/logging/Logging.h"
#include "preferences/AppPreferences.h"
#include "preferences/VersionHelper.h"

namespace klaxo {
namespace {
SharedInstance<OAuth2Utils>& shared() { return platform::envMadeInstance<OAuth2Utils>(); }

// The bridge's handler for a persisted change. Kept apart from the instance,
// which needs an Env: the bridge sets it when its module starts, with or
// without one.
struct AuthorizationContextObserver {
  // Guards handler, so that it can be replaced on one thread while didChangeState reads it on
  // another.
  std::mutex mutex;
  std::function<void()> handler;
};
std::shared_ptr<AuthorizationContextObserver> contextObserver() {
  static SharedInstance<AuthorizationContextObserver> instance;
  return instance.get();
}

// Adds value to the header called name as one list: "existing,value". Every
// header of that name already present is folded into the first, so the
// request carries the name once.
void addToHeaderList(platform::HttpRequest& request, const std::string& name, const std::string& value) {
  // With headers "X: a", "Y: 1", "x: b" and a call for "X" with "c", list grows from "a" to "a,b",
  // and the result is "X: a,b,c" followed by "Y: 1". The first spelling of the name and its place
  // in the order are kept.
  std::optional<std::string> list;
  platform::HttpHeaders kept;
  std::size_t firstAt = 0;
  for (auto& header : request.headers) {
    if (!text::equalsIgnoringCase(header.first, name)) {
      kept.push_back(std::move(header));
    } else if (!list) {
      list = header.second;
      // Taken before the push, so it is the index the header is about to get. It stays right
      // because kept only grows at its end.
      firstAt = kept.size();
      kept.push_back(std::move(header));
    } else {
      *list += "," + header.second;
    }
  }
  if (!list) {
    kept.emplace_back(name, value);
  } else {
    kept[firstAt].second = *list + "," + value;
  }
  request.headers = std::move(kept);
}
}  // namespace

std::shared_ptr<OAuth2Utils> OAuth2Utils::sharedInstance() { return shared().get(); }

void OAuth2Utils::resetSharedInstanceForTesting() { shared().set(nullptr); }

void OAuth2Utils::setSharedInstance(std::shared_ptr<OAuth2Utils> instance) { shared().set(std::move(instance)); }

// Returns a shared pointer by value: the caller's authorization stays alive even if another one
// becomes current meanwhile.
std::shared_ptr<Authorization> OAuth2Utils::authorization() const {
  std::lock_guard lock(mutex_);
  return authorization_;
}

void OAuth2Utils::storeAuthorization(std::shared_ptr<Authorization> authorization) {
  std::lock_guard lock(mutex_);
  authorization_ = std::move(authorization);
}

std::shared_ptr<Authorization> OAuth2Utils::getAuthorization() { return sharedInstance()->authorization(); }

void OAuth2Utils::setAuthorization(std::shared_ptr<Authorization> authorization) {
  auto instance = sharedInstance();
  auto old = instance->authorization();
  // Setting the current authorization again leaves its delegate attached throughout, with no gap
  // in which a state change would go unsaved.
  if (authorization && authorization == old) return;
  // Detach before attach: if the new authorization shares the old one's state, that state still
  // ends up with a delegate.
  if (old) old->authState()->setStateChangeDelegate({});
  if (authorization) authorization->authState()->setStateChangeDelegate(instance);
  instance->storeAuthorization(std::move(authorization));
}

bool OAuth2Utils::isAuthorized() {
  auto authorization = getAuthorization();
  return sharedInstance()->preferences_.userId().has_value() && authorization && authorization->canAuthorize();
}

nlohmann::json OAuth2Utils::tokenDictionary(const std::string& accessToken, const std::string& refreshToken,
                                            std::int64_t expiresAt, const std::optional<std::string>& scope,
                                            double nowSeconds) {
  // Whole seconds are used for now, then the difference is cut as well. For an expiry of
  // 1700000600200 ms and a now of 1700000000.7 s this gives 600.2, so 600; keeping the fraction of
  // now would give 599. A token already expired gets a negative count.
  double now = std::trunc(nowSeconds);
  auto expiresIn = static_cast<long long>(std::trunc(static_cast<double>(expiresAt) / 1000.0 - now));
  // A list of pairs that each begin with a string becomes a JSON object. An absent scope stays in
  // it as null, so the key is present either way.
  return {{"access_token", accessToken},
          {"refresh_token", refreshToken},
          {"scope", scope ? nlohmann::json(*scope) : nlohmann::json(nullptr)},
          {"expires_in", expiresIn}};
}

std::shared_ptr<Authorization> OAuth2Utils::authToKeychain(const std::string& accessToken,
                                                           const std::string& refreshToken, std::int64_t expiresAt,
                                                           const std::optional<std::string>& scope) {
  auto authorization = authorizationFromTokens(accessToken, refreshToken, expiresAt, scope);
  // A failed save is logged there and does not stop the caller from getting a usable authorization
  // for this run.
  saveToKeychain(*authorization);
  return authorization;
}

bool OAuth2Utils::saveToKeychain(const Authorization& authorization) {
  if (authorization.saveToKeychain(*sharedInstance()->env_.keychain, kKeychainItem)) return true;
  Log::error("The authorization could not be written to the keychain.");
  return false;
}

std::shared_ptr<Authorization> OAuth2Utils::authorizationFromTokens(const std::string& accessToken,
                                                                    const std::string& refreshToken,
                                                                    std::int64_t expiresAt,
                                                                    const std::optional<std::string>& scope) {
  auto& env = sharedInstance()->env_;
  // The expiry date is counted from this instant, while "expires_in" was cut to whole seconds, so
  // the two roundings can move it from expiresAt by up to about a second.
  auto now = env.clock->now();
  auto tokens = tokenDictionary(accessToken, refreshToken, expiresAt, scope, env.clock->secondsSince1970());
  auto endpoint = ApiEndpoints(sharedInstance()->preferences_.apiUrl()).token();
  // The synthetic authorization response carries the whole set; the token
  // response is built from it, so "expires_in" becomes the expiry date.
  auto tokenResponse = TokenResponse::fromParameters(tokens, now);
  // The token endpoint fills both places of the service configuration.
  auto state = std::make_shared<AuthState>(env, ServiceConfiguration{endpoint, endpoint}, kClientId, kRedirectUri,
                                           scope, tokens, tokenResponse);
  auto margin = time::toDuration(Seconds(kRefreshMarginSeconds));
  // The comparison is strict: with the margin of 10 seconds, a token with 9 seconds left is marked
  // for refresh and one with exactly 10 is not. Expired tokens fall under it too. Without an
  // expiry date nothing is marked.
  if (tokenResponse.accessTokenExpirationDate && *tokenResponse.accessTokenExpirationDate < now + margin) {
    state->setNeedsTokenRefresh(true);
  }
  // The token set never holds a service provider, user id, e-mail or
  // verification flag, so those stay empty.
  return std::make_shared<Authorization>(state);
}

AuthorizedFetcher OAuth2Utils::fetcherServiceForRequest(platform::HttpRequest request, RequestForm form) {
  auto& env = sharedInstance()->env_;
  if (form == RequestForm::Mutable) {
    // Added, not set: a client header already present keeps its value too.
    addToHeaderList(request, "X-Tarvel-Client", VersionHelper::clientHeaderVersion(*env.bundle));
  }
  // The authorization is picked here, not when the fetch begins, so a later setAuthorization does
  // not reach this fetcher. It is null when nobody is signed in.
  return AuthorizedFetcher(env, std::move(request), getAuthorization());
}

void OAuth2Utils::didChangeState(AuthState& state) {
  // A state replaced while its refresh was in flight is no one's any more.
  auto current = getAuthorization();
  if (!current || current->authState().get() != &state) return;
  Log::info("OAuth state changed. Persisting to keychain.");
  // Saving comes before the handler, so whoever is told of the change can expect the keychain
  // write to have been tried.
  saveToKeychain(*current);
  auto observer = contextObserver();
  // The handler is copied under the lock and called after its release. Calling it with the lock
  // held would deadlock if it set a new handler itself.
  std::function<void()> handler;
  {
    std::lock_guard lock(observer->mutex);
    handler = observer->handler;
  }
  if (handler) handler();
}

void OAuth2Utils::setAuthorizationContextUpdatedHandler(std::function<void()> handler) {
  auto observer = contextObserver();
  std::lock_guard lock(observer->mutex);
  observer->handler = std::move(handler);
}

void OAuth2Utils::signOut() {
  auto instance = sharedInstance();
  instance->preferences_.clearPreferences();
  instance->preferences_.savePreferences();
  auto& env = instance->env_;
  // The application, object store and HTTP client may be absent from an Env and are tested before
  // use; the keychain and clock are used without a test and must be there.
  if (env.application) env.application->setApplicationIconBadgeNumber(0);
  env.keychain->remove(kKeychainItem);
  // Besides dropping the tokens from memory, this detaches the state, so a refresh that ends later
  // does not write them back to the keychain item removed above.
  setAuthorization(nullptr);
  purgeDatabase();
}

void OAuth2Utils::purgeDatabase() {
  auto& env = sharedInstance()->env_;
  // Monotonic time, so setting the wall clock during the purge does not distort the logged
  // duration.
  auto started = env.clock->monotonicNow();
  if (auto client = RestClient::shared()) client->cancelAllOperationsAndWait();
  if (env.objectStore) {
    // The store keeps no object cache of its own, so nothing is swapped
    // after a successful reset.
    if (auto failure = env.objectStore->resetPersistentStores()) {
      // A failed reset is only logged; the response cache is still emptied and the sign-out goes
      // on.
      Log::error("Error resetting persistent store: " + failure->description);
    }
  }
  if (env.httpClient) env.httpClient->removeAllCachedResponses();
  double elapsed = time::secondsBetween(started, env.clock->monotonicNow());
  char line[96];
  std::snprintf(line, sizeof line, "Database purge completed after %.3f seconds.", elapsed);
  Log::info(line);
}

}  // namespace klaxo
