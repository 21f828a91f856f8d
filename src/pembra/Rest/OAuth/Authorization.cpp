/*
 * Signs requests with an access token from the shared AuthState and turns a sign-in into keychain
 * text and back. authorizeRequest leaves freshness and waiting to the state and only sets the
 * header once a token arrives. For storage, archive wraps the state's own archive together with
 * the provider and user fields under a version number; fromArchive accepts just that version and
 * gives null for text it rejects.
 */
#include "pembra/Rest/OAuth/Authorization.h"

#include "base/JsonNesting.h"
#include "base/JsonReaders.h"
#include "platform/Env.h"
#include "platform/Keychain.h"
#include "platform/logging/Logging.h"

namespace klaxo {

namespace {
// An archive nests a few levels; the token answer inside it a few more.
constexpr std::size_t kMaxArchiveNesting = 64;
}  // namespace

Authorization::Authorization(std::shared_ptr<AuthState> authState, std::optional<std::string> serviceProvider,
                             std::optional<std::string> userId, std::optional<std::string> userEmail,
                             std::optional<std::string> userEmailIsVerified)
    : authState_(std::move(authState)),
      serviceProvider_(std::move(serviceProvider)),
      userId_(std::move(userId)),
      userEmail_(std::move(userEmail)),
      userEmailIsVerified_(std::move(userEmailIsVerified)) {}

// The request travels inside the action while a refresh may run, so the caller need not keep it.
// done is called in both outcomes and gets the request back, unsigned when there is an error.
void Authorization::authorizeRequest(platform::HttpRequest request, Signed done) const {
  authState_->performActionWithFreshTokens([request = std::move(request), done = std::move(done)](
                                               const std::optional<std::string>& accessToken,
                                               const std::optional<Error>& error) mutable {
    if (error || !accessToken) {
      // The refresh's own error is passed on when there is one; the general error covers an answer
      // with neither token nor error.
      done(std::move(request),
           error ? error : Error{.domain = ErrorDomain::OAuthGeneral, .code = -1, .description = "No access token."});
      return;
    }
    request.setHeader("Authorization", "Bearer " + *accessToken);
    done(std::move(request), std::nullopt);
  });
}

std::string Authorization::archive() const {
  nlohmann::json archive = {{"version", 1}, {"authState", authState_->toArchive()}};
  auto put = [&archive](const char* key, const std::optional<std::string>& value) {
    // An empty field is left out rather than written as null, so it reads back as an absent key.
    if (value) archive[key] = *value;
  };
  put("serviceProvider", serviceProvider_);
  put("userId", userId_);
  put("userEmail", userEmail_);
  put("userEmailIsVerified", userEmailIsVerified_);
  return archive.dump();
}

std::shared_ptr<Authorization> Authorization::fromArchive(platform::Env& env, const std::string& text) {
  // The item is a file another program could have written: bound its nesting
  // and check every type.
  auto parsed = parseWithNestingBound(text, kMaxArchiveNesting);
  // Nesting is judged before the content is used, and the object check comes before find and
  // value, which expect an object.
  if (parsed.tooDeep || !parsed.value.is_object()) return nullptr;
  const auto& archive = parsed.value;
  auto version = archive.find("version");
  // The order matters: the iterator may be dereferenced only after the end check. A version of 2,
  // or "1" as a string, is refused.
  if (version == archive.end() || !version->is_number_integer() || *version != 1) return nullptr;
  auto state = AuthState::fromArchive(env, archive.value("authState", nlohmann::json()));
  if (!state) return nullptr;
  return std::make_shared<Authorization>(state, json::text(archive, "serviceProvider"), json::text(archive, "userId"),
                                         json::text(archive, "userEmail"), json::text(archive, "userEmailIsVerified"));
}

bool Authorization::saveToKeychain(platform::Keychain& keychain, const std::string& item) const {
  return keychain.write(item, archive());
}

// Null means no usable sign-in, whether nothing was stored or the text was refused.
std::shared_ptr<Authorization> Authorization::loadFromKeychain(platform::Env& env, const std::string& item) {
  auto stored = env.keychain->read(item);
  if (!stored) return nullptr;
  auto authorization = fromArchive(env, *stored);
  // The log names the item but not its text, which can hold tokens.
  if (!authorization) Log::error("The keychain item " + item + " cannot be read as an authorization; ignoring it.");
  return authorization;
}

}  // namespace klaxo
