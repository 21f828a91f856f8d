/*
 * Turns the script's JSON into a checked sign-in configuration and holds the URL and timeout rules
 * that go with it. fromScript fills one object field by field and returns at the first field that
 * fails, so a caller gets either a complete configuration or a single error. The text readers
 * build on each other: optionalText checks type, length and characters, requiredText adds
 * presence, and requiredEndpoint adds the URL rule of isAcceptableEndpoint. The reader of
 * discovery answers applies that same URL rule. timeoutFromSetting never fails; it falls back to
 * the default.
 */
#include "pembra/SignIn/SignInConfiguration.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "base/JsonReaders.h"
#include "base/SecureUrl.h"

namespace klaxo::signin {
namespace {

constexpr std::size_t kMaxUrlLength = 2048;
constexpr std::size_t kMaxTextLength = 512;
constexpr std::size_t kMaxScopes = 32;
constexpr std::size_t kMaxParameters = 32;

// The parameters the flow sets itself; the script may not replace them.
constexpr std::array kReservedParameters = {"response_type", "client_id",      "redirect_uri",         "scope",
                                            "state",         "code_challenge", "code_challenge_method"};

// The text is placed in the middle of a sentence, so callers pass a fragment without a final
// period.
Error invalid(const std::string& text) {
  return Error{.domain = ErrorDomain::SignIn,
               .code = ErrorCode::SignInErrorInvalidConfiguration,
               .description = "The sign-in configuration is invalid: " + text + "."};
}

bool isPrintable(const std::string& text) {
  // Bytes from 0x80 up pass, so UTF-8 text is allowed. A space passes as well, which is why
  // isAcceptableEndpoint looks for one separately.
  return std::none_of(text.begin(), text.end(), [](unsigned char c) { return c < ' ' || c == 0x7f; });
}

// The text under key: none when absent or null; the error for another type,
// an empty, overlong or unprintable text.
std::variant<std::optional<std::string>, Error> optionalText(const nlohmann::json& object, const char* key,
                                                             std::size_t limit) {
  const auto* value = json::member(object, key);
  // A null counts as absent, so {"issuer": null} leaves the issuer unset, while {"issuer": ""} is
  // an error further down.
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return invalid(std::string(key) + " is not a text");
  auto text = value->get<std::string>();
  if (text.empty() || text.size() > limit || !isPrintable(text)) {
    return invalid(std::string(key) + " is empty, too long or holds control characters");
  }
  return std::optional<std::string>(std::move(text));
}

std::variant<std::string, Error> requiredText(const nlohmann::json& object, const char* key, std::size_t limit) {
  auto text = optionalText(object, key, limit);
  if (auto* error = std::get_if<Error>(&text)) return *error;
  auto& value = std::get<std::optional<std::string>>(text);
  // Only absence is left to handle here; a wrong type or a bad text has already come back as an
  // error from optionalText.
  if (!value) return invalid(std::string(key) + " is missing");
  return *value;
}

std::variant<std::string, Error> requiredEndpoint(const nlohmann::json& object, const char* key) {
  auto text = requiredText(object, key, kMaxUrlLength);
  // The URL rule runs only when a text was read; an error from requiredText passes through
  // unchanged, so its more exact message is kept.
  if (auto* url = std::get_if<std::string>(&text); url && !isAcceptableEndpoint(*url)) {
    return invalid(std::string(key) + " must be an https URL (or http on a loopback address)");
  }
  return text;
}

}  // namespace

Seconds timeoutFromSetting(const std::optional<std::string>& setting) {
  if (setting) {
    int seconds = 0;
    const auto* end = setting->data() + setting->size();
    auto [at, error] = std::from_chars(setting->data(), end, seconds);
    // The whole text must be the number: "90" gives 90 seconds, while "90s" stops before the end
    // and "0" is out of range, so both give the default. An empty text is a conversion error and
    // ends the same way.
    if (error == std::errc() && at == end && seconds >= 1 && seconds <= 86400) return Seconds(seconds);
  }
  return Seconds(kDefaultTimeoutSeconds);
}

bool isAcceptableEndpoint(const std::string& url) {
  if (!isHttpsOrLoopbackHttp(url)) return false;
  // Beyond the shared check: no user info, no fragment, nothing unprintable.
  auto authority = std::string_view(url).substr(url.find("://") + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  return authority.find('@') == std::string_view::npos && url.find('#') == std::string::npos && isPrintable(url) &&
         url.find(' ') == std::string::npos;
}

std::variant<SignInConfiguration, Error> SignInConfiguration::fromScript(const nlohmann::json& config) {
  if (!config.is_object()) return invalid("it is not an object");
  SignInConfiguration made;

  auto issuer = optionalText(config, "issuer", kMaxUrlLength);
  if (auto* error = std::get_if<Error>(&issuer)) return *error;
  made.issuer = std::get<std::optional<std::string>>(issuer);
  // Checked here rather than through requiredEndpoint, because the issuer may be missing when
  // serviceConfiguration is given.
  if (made.issuer && !isAcceptableEndpoint(*made.issuer)) {
    return invalid("issuer must be an https URL (or http on a loopback address)");
  }
  const auto* service = json::member(config, "serviceConfiguration");
  if (service != nullptr && !service->is_null()) {
    if (!service->is_object()) return invalid("serviceConfiguration is not an object");
    // Once serviceConfiguration is present both endpoints are required, even if an issuer was
    // given too, so endpoints is never half filled.
    auto authorization = requiredEndpoint(*service, "authorizationEndpoint");
    if (auto* error = std::get_if<Error>(&authorization)) return *error;
    auto token = requiredEndpoint(*service, "tokenEndpoint");
    if (auto* error = std::get_if<Error>(&token)) return *error;
    made.endpoints = ServiceConfiguration{std::get<std::string>(authorization), std::get<std::string>(token)};
  }
  // One source of endpoints is enough. When both are given both are kept, and the choice between
  // them is left to the user of the configuration.
  if (!made.issuer && !made.endpoints) return invalid("it names neither an issuer nor a serviceConfiguration");

  auto clientId = requiredText(config, "clientId", kMaxTextLength);
  if (auto* error = std::get_if<Error>(&clientId)) return *error;
  made.clientId = std::get<std::string>(clientId);

  auto redirect = requiredText(config, "redirectUrl", kMaxUrlLength);
  if (auto* error = std::get_if<Error>(&redirect)) return *error;
  auto target = RedirectTarget::parse(std::get<std::string>(redirect));
  if (!target) {
    return invalid(
        "redirectUrl must be http://127.0.0.1[:PORT]/PATH or a private-use scheme such as com.example.app:/PATH");
  }
  made.redirect = *target;

  if (const auto* scopes = json::member(config, "scopes"); scopes != nullptr && !scopes->is_null()) {
    // The messages spell out 32 here and 32 and 2048 below, so they must change together with the
    // constants.
    if (!scopes->is_array() || scopes->size() > kMaxScopes) return invalid("scopes is not a list of at most 32 texts");
    for (const auto& scope : *scopes) {
      if (!scope.is_string()) return invalid("scopes holds something other than a text");
      // Each entry must be a single scope: "openid" passes, "openid email" does not. OAuth
      // separates scopes with spaces, so an entry with a space would count as two.
      auto text = scope.get<std::string>();
      // A scope token is printable ASCII without spaces, quotes or backslashes.
      const bool valid = !text.empty() && text.size() <= kMaxTextLength &&
                         std::all_of(text.begin(), text.end(),
                                     [](unsigned char c) { return c > ' ' && c < 0x7f && c != '"' && c != '\\'; });
      if (!valid) return invalid("a scope is empty, too long or holds a space or quote");
      made.scopes.push_back(std::move(text));
    }
  }

  if (const auto* extra = json::member(config, "additionalParameters"); extra != nullptr && !extra->is_null()) {
    if (!extra->is_object() || extra->size() > kMaxParameters) {
      return invalid("additionalParameters is not an object of at most 32 texts");
    }
    for (const auto& [name, value] : extra->items()) {
      // The type test comes first because get<std::string> throws on any other type. An empty
      // value is accepted, an empty name is not.
      if (!value.is_string() || name.empty() || name.size() > kMaxTextLength ||
          value.get<std::string>().size() > kMaxUrlLength) {
        return invalid("additionalParameters." + name.substr(0, 64) + " is not a text of at most 2048 characters");
      }
      // A replaced state or code_challenge would no longer match the values the flow itself keeps
      // for checking the answer and exchanging the code. The comparison is by content, since name
      // is a std::string.
      if (std::find(kReservedParameters.begin(), kReservedParameters.end(), name) != kReservedParameters.end()) {
        return invalid("additionalParameters may not set " + name);
      }
      made.additionalParameters.emplace_back(name, value.get<std::string>());
    }
  }
  return made;
}

}  // namespace klaxo::signin
