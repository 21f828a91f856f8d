/*
 * Gives the script its session, context and log calls, and reports authorization changes back to
 * it as an event. Sign-out and context updates run on the main queue, where they change the
 * preferences and the stored authorization. Token reads go through one process-wide gate, so a
 * read that arrives during a refresh sees the tokens the refresh left. A call ends through resolve
 * or reject, and guarded turns a thrown failure into a rejection.
 */
#include "pembra/KLX.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "Klaxo/LocationProcessor.h"
#include "base/SharedInstance.h"
#include "pembra/BridgeArguments.h"
#include "pembra/BridgeFailure.h"
#include "pembra/Rest/ApiEndpoints.h"
#include "pembra/Rest/OAuth/OAuth2Utils.h"
#include "platform/Env.h"
#include "platform/logging/Logging.h"
#include "preferences/AppPreferences.h"

namespace klaxo {
namespace {

// The module the script host made; the host owns it.
SharedInstance<KLX, std::weak_ptr<KLX>>& sharedSlot() {
  // The weak pointer does not keep the module alive, so users of sharedInstance must expect null.
  static SharedInstance<KLX, std::weak_ptr<KLX>> instance;
  return instance;
}
// The level the script sets for the bridge's own messages.
struct BridgeLogLevel {
  // Atomic because setLogLevel may store a new level while gated work on the background queue is
  // logging.
  std::atomic<unsigned> level{LogLevel::Info};
};
BridgeLogLevel& bridgeLevel() {
  static SharedInstance<BridgeLogLevel> instance;
  return *instance.get();
}
// Serialises getAuthorizationContext across the process; created on first use.
std::shared_ptr<BridgeGate> tokenRefreshGate() {
  static SharedInstance<BridgeGate> instance([] {
    // Admitted token reads run on the high-priority background queue and keep the main queue free.
    return std::make_shared<BridgeGate>(
        [] { return &platform::Env::current().scheduler->backgroundQueue(platform::QueuePriority::High); });
  });
  return instance.get();
}

// The level is read for each message, so a change made by setLogLevel applies from the next
// message on.
void bridgeLog(LogKind kind, std::string text) {
  Logging::shared().write(KLX::bridgeLogLevel(), kind, std::move(text));
}

platform::Queue& mainQueue() { return platform::Env::current().scheduler->mainQueue(); }

// Absent and null both give none, but an empty text is still a value: an apiUrl of "" yields an
// empty string.
std::optional<std::string> optionalText(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::nullopt;
  return found->get<std::string>();  // another type fails the guarded method
}

// The reason completes a sentence that starts with the key's name. Because this never returns, the
// readers below can end in a refusal without a return value.
[[noreturn]] void refuseExpiry(const std::string& why) {
  throw BridgeFailure("NSInvalidArgumentException", "\"expiresAt\" " + why + ".");
}

// A fractional number of milliseconds, truncated; refused outside 64 bits.
std::int64_t wholeMilliseconds(double value) {
  // 2^63 is exact as a double; every double below it converts safely.
  constexpr double kLimit = 9223372036854775808.0;
  // NaN compares false with both bounds, so it needs the separate finite test. Casting NaN or an
  // out-of-range double to an integer is undefined behaviour. The lower bound itself is accepted
  // because -2^63 fits in 64 bits, while 2^63 does not.
  if (!std::isfinite(value) || value < -kLimit || value >= kLimit) refuseExpiry("lies outside 64 bits");
  // The cast drops the fraction towards zero: 1500.9 gives 1500 and -1500.9 gives -1500.
  return static_cast<std::int64_t>(value);
}

// A text that is a number as a whole: an integer, or a decimal or exponent form.
std::int64_t millisecondsFromText(const std::string& text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  std::int64_t whole = 0;
  // The integer form is tried first because a double would round large values: 9007199254740993
  // would come back as 9007199254740992.
  auto [wholeEnd, wholeError] = std::from_chars(begin, end, whole);
  if (wholeError == std::errc::result_out_of_range) refuseExpiry("lies outside 64 bits");
  // The whole text must be consumed. For "1.7e12" the integer parse stops after the 1, so the text
  // is read again as a double and gives 1700000000000.
  if (wholeError == std::errc() && wholeEnd == end) return whole;
  double number = 0;
  auto [numberEnd, numberError] = std::from_chars(begin, end, number);
  if (numberError == std::errc::result_out_of_range) refuseExpiry("lies outside 64 bits");
  // An empty text fails to parse, "12ms" leaves characters over, and " 12" fails because
  // from_chars skips no leading space.
  if (numberError != std::errc() || numberEnd != end) refuseExpiry("is a text but not a number");
  // from_chars also reads "inf" and "nan" as numbers; the finite test in wholeMilliseconds refuses
  // them.
  return wholeMilliseconds(number);
}

// "expiresAt" as a 64-bit count of milliseconds: null or absent counts as 0,
// a numeric text as its number; anything else, or a value outside 64 bits,
// is refused.
std::int64_t expiresAtArgument(const nlohmann::json& context) {
  auto found = context.find("expiresAt");
  if (found == context.end() || found->is_null()) return 0;
  // This test must come before is_number_integer, which is also true for unsigned values. Without
  // it 18446744073709551615 would be converted to -1 instead of being refused.
  if (found->is_number_unsigned()) {
    auto value = found->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      refuseExpiry("lies outside 64 bits");
    }
    return static_cast<std::int64_t>(value);
  }
  if (found->is_number_integer()) return found->get<std::int64_t>();
  if (found->is_number_float()) return wholeMilliseconds(found->get<double>());
  if (found->is_string()) return millisecondsFromText(found->get<std::string>());
  refuseExpiry("is neither a number nor a numeric text");
}

const char* kContextCode = "CONTEXT_UPDATE_FAILED";
const char* kContextMessage = "Context update failed";
const char* kTokenCode = "GET_AUTHENTICATION_CONTEXT_FAILED";
const char* kTokenMessage = "Get authentication context failed";
const char* kLogCode = "LOG_FAILED";
const char* kLogMessage = "Logging failed";

}  // namespace

// The number beside each name is the method's argument count, and the handlers index the array up
// to that count without checking its size. A handler that reads one more argument needs a higher
// count.
KLX::KLX() {
  exportMethod("logout", 0,
               [this](const nlohmann::json&, const platform::Resolve& resolve, const platform::Reject& reject) {
                 logout(resolve, reject);
               });
  exportMethod("contextUpdated", 1,
               [this](const nlohmann::json& a, const platform::Resolve& resolve, const platform::Reject& reject) {
                 contextUpdated(a[0], resolve, reject);
               });
  exportMethod("updateAuthorizationContext", 1,
               [this](const nlohmann::json& a, const platform::Resolve& resolve, const platform::Reject& reject) {
                 updateAuthorizationContext(a[0], resolve, reject);
               });
  exportMethod("getAuthorizationContext", 0,
               [this](const nlohmann::json&, const platform::Resolve& resolve, const platform::Reject& reject) {
                 getAuthorizationContext(resolve, reject);
               });
  exportMethod("log", 2,
               [this](const nlohmann::json& a, const platform::Resolve& resolve, const platform::Reject& reject) {
                 log(a[0], a[1], resolve, reject);
               });
  exportMethod("setLogLevel", 1,
               [this](const nlohmann::json& a, const platform::Resolve& resolve, const platform::Reject& reject) {
                 setLogLevel(a[0], resolve, reject);
               });
  exportMethod("upgradeIfNecessary", 0,
               [](const nlohmann::json&, const platform::Resolve& resolve, const platform::Reject&) {
                 mainQueue().post([resolve] { resolve(nullptr); });
               });
}

// shared_from_this needs an owning shared pointer, which does not exist while the constructor
// runs, so the module is published here. The handler captures no module and looks it up at each
// update, so it never holds a pointer to a destroyed one.
void KLX::initialize() {
  sharedSlot().set(std::static_pointer_cast<KLX>(shared_from_this()));
  OAuth2Utils::setAuthorizationContextUpdatedHandler([] { KLX::onAuthorizationContextUpdated(); });
}

std::shared_ptr<KLX> KLX::sharedInstance() { return sharedSlot().get(); }

unsigned KLX::bridgeLogLevel() { return bridgeLevel().level.load(); }
void KLX::setBridgeLogLevel(unsigned level) { bridgeLevel().level.store(level); }

// Without an authorization or an access token there is no context at all. A missing refresh token
// or expiry only leaves its key out.
std::optional<nlohmann::json> KLX::resolveAuthorizationContext() {
  auto authorization = OAuth2Utils::getAuthorization();
  if (!authorization) return std::nullopt;
  auto token = authorization->authState()->lastTokenResponse();
  if (!token.accessToken) return std::nullopt;
  nlohmann::json context = {{"accessToken", *token.accessToken}};
  if (token.refreshToken) context["refreshToken"] = *token.refreshToken;
  if (token.accessTokenExpirationDate) {
    // The expiry goes out in whole milliseconds, the unit expiresAtArgument reads back:
    // 1700000000.1239 seconds become 1700000000123.
    double seconds = std::chrono::duration<double>(token.accessTokenExpirationDate->time_since_epoch()).count();
    context["expiresAt"] = static_cast<long long>(std::trunc(seconds * 1000));
  }
  return context;
}

void KLX::resolveAuthorizationContextWithResolver(const platform::Resolve& resolve) {
  // The tokens are read when the main queue reaches this task, so the script gets the state of
  // that moment and not of the call.
  mainQueue().post([resolve] {
    auto context = resolveAuthorizationContext();
    resolve(context ? *context : nlohmann::json(nullptr));
  });
}

// With no module or no listener the event is dropped, not kept for later. A null body tells the
// script that there is no usable token, as after a sign-out.
void KLX::onAuthorizationContextUpdated() {
  auto instance = sharedInstance();
  if (!instance || !instance->hasListeners()) return;
  auto context = resolveAuthorizationContext();
  instance->sendEvent("onAuthorizationContextUpdated", context ? *context : nlohmann::json(nullptr));
}

void KLX::logout(const platform::Resolve& resolve, const platform::Reject&) {
  mainQueue().post([resolve] {
    // The final "logged-out" tracking updates and the device deletion of the
    // full sign-out belong to the tracking engine and the device
    // registration; until they exist, sign-out is the local one.
    OAuth2Utils::signOut();
    resolve(true);
  });
}

void KLX::contextUpdated(const nlohmann::json& map, const platform::Resolve& resolve, const platform::Reject& reject) {
  // The task takes copies because the caller's references may be gone when the main queue runs it.
  // The copy is called argument so that map can name the normalised object below.
  mainQueue().post([argument = map, resolve, reject] {
    guarded(reject, kContextCode, kContextMessage, 73272, [&] {
      // A null context carries nothing: the default base URL, no debug mode
      // and no session.
      if (!argument.is_null() && !argument.is_object()) {
        throw BridgeFailure("NSInvalidArgumentException", "The context is not an object.");
      }
      // An empty object in place of null lets the lookups below run without a null case of their
      // own.
      const auto map = argument.is_null() ? nlohmann::json::object() : argument;
      AppPreferences::setApiUrl(optionalText(map, "apiUrl"));
      // The fields are applied as they are read: a debugMode that is an array rejects the call
      // after the API URL has been set and before savePreferences is reached.
      AppPreferences::setDevelopmentModeEnabled(BridgeArguments::flag(map, "debugMode"));
      auto session = map.find("session");
      // A session that is absent, null or of another type counts as no session, which clears the
      // preferences and stops both tracking and location services.
      if (session != map.end() && session->is_object()) {
        AppPreferences::loadFromSessionJSON(*session);
      } else {
        AppPreferences::clearPreferences();
        auto engine = LocationProcessor::sharedInstance();
        engine->shutdownTrackingServices();
        engine->shutdownLocationServices();
      }
      // Both branches come here, so a cleared state is saved just like a loaded session.
      AppPreferences::savePreferences();
      resolve(true);
    });
  });
}

void KLX::updateAuthorizationContext(const nlohmann::json& context, const platform::Resolve& resolve,
                                     const platform::Reject& reject) {
  mainQueue().post([context, resolve, reject] {
    guarded(reject, kContextCode, kContextMessage, 73272, [&] {
      // Null is how the script asks for a sign-out. It is tested before the object check, which
      // would refuse it.
      if (context.is_null()) {
        OAuth2Utils::signOut();
        resolve(true);
        return;
      }
      if (!context.is_object()) throw BridgeFailure("NSInvalidArgumentException", "The context is not an object.");
      auto accessToken = optionalText(context, "accessToken");
      auto refreshToken = optionalText(context, "refreshToken");
      // A token set is never built from a context that lacks a token.
      if (!accessToken || !refreshToken) {
        throw BridgeFailure("NSInvalidArgumentException", "The context lacks its access or refresh token.");
      }
      // Every field is read before authToKeychain is called, so a bad expiresAt or scope rejects
      // and leaves the current authorization in place.
      auto expiresAt = expiresAtArgument(context);
      auto authorization =
          OAuth2Utils::authToKeychain(*accessToken, *refreshToken, expiresAt, optionalText(context, "scope"));
      OAuth2Utils::setAuthorization(authorization);
      resolve(true);
    });
  });
}

void KLX::getAuthorizationContext(const platform::Resolve& resolve, const platform::Reject& reject) {
  auto gate = tokenRefreshGate();
  gate->enter([this, gate, resolve, reject] {
    // Records who must leave the gate: this task or the refresh's completion. Each enter needs
    // exactly one leave. A second one could let two reads run at once, and a missing one would
    // leave later calls waiting for good.
    bool handedOver = false;
    guarded(reject, kTokenCode, kTokenMessage, 123573, [&] {
      auto authorization = OAuth2Utils::getAuthorization();
      auto token = authorization ? authorization->authState()->lastTokenResponse() : TokenResponse{};
      if (!token.accessToken) {
        resolve(nullptr);
        return;
      }
      auto now = platform::Env::current().clock->now();
      // A token with less than 60 seconds left is refreshed first. With the clock at 1000 s, an
      // expiry at 1059 s triggers a refresh and one at 1060 s does not. A token without an expiry
      // date is handed out as it is.
      if (token.accessTokenExpirationDate && *token.accessTokenExpirationDate < now + std::chrono::seconds(60)) {
        handedOver = true;  // the refresh releases the gate when it completes
        refreshThenResolve(resolve, reject);
        return;
      }
      resolveAuthorizationContextWithResolver(resolve);
    });
    // This is also reached after a failure, because guarded has already turned the exception into
    // a rejection.
    if (!handedOver) gate->leave();
  });
}

void KLX::refreshThenResolve(const platform::Resolve& resolve, const platform::Reject& reject) {
  bridgeLog(LogKind::Info, "Refetching session to update about to expire or expired token.");
  platform::HttpRequest request;
  request.url = ApiEndpoints(AppPreferences::apiUrl()).session();
  // The fetched text is ignored. On success the script gets the context read afresh from the
  // stored authorization.
  OAuth2Utils::fetcherServiceForRequest(std::move(request), RequestForm::ReadOnly)
      .beginFetch([resolve, reject](const std::optional<std::string>&, const std::optional<Error>& error) {
        if (!error) {
          resolveAuthorizationContextWithResolver(resolve);
        } else if (error->domain == ErrorDomain::OAuthToken) {
          OAuth2Utils::signOut();
          bridgeLog(LogKind::Info, "Authorization error during token refresh, clearing state. " + error->description);
          resolve(nullptr);
        } else {
          bridgeLog(LogKind::Info, "Transient error during token refresh. " + error->description);
          reject(kTokenCode, "Get authentication context failed. Token refresh failed!", scriptErrorOf(*error));
        }
        // Every outcome passes here, after any sign-out, so the next waiter starts from the
        // settled state.
        tokenRefreshGate()->leave();
      });
}

void KLX::log(const nlohmann::json& level, const nlohmann::json& message, const platform::Resolve& resolve,
              const platform::Reject& reject) {
  guarded(reject, kLogCode, kLogMessage, 343241, [&] {
    auto levelText = level.get<std::string>();
    auto text = message.get<std::string>();
    // Levels are matched exactly. For "info" or an unknown word kind stays empty, nothing is
    // logged, and the call still resolves to true.
    std::optional<LogKind> kind;
    if (levelText == "INFO") kind = LogKind::Info;
    if (levelText == "DEBUG") kind = LogKind::Debug;
    if (levelText == "WARN") kind = LogKind::Warning;
    if (levelText == "ERROR") kind = LogKind::Error;
    if (kind) bridgeLog(*kind, text);
    resolve(true);
  });
}

void KLX::setLogLevel(const nlohmann::json& level, const platform::Resolve& resolve, const platform::Reject& reject) {
  guarded(reject, kLogCode, kLogMessage, 343242, [&] {
    // A value that is not a text throws here and rejects, while an unknown text keeps the current
    // level and resolves.
    auto text = level.get<std::string>();
    if (text == "INFO") setBridgeLogLevel(LogLevel::Info);
    if (text == "DEBUG") setBridgeLogLevel(LogLevel::Debug);
    if (text == "WARN") setBridgeLogLevel(LogLevel::Warning);
    if (text == "ERROR") setBridgeLogLevel(LogLevel::Error);
    resolve(true);
  });
}

KLAXO_REGISTER_SCRIPT_MODULE(KLX)

}  // namespace klaxo
