#pragma once

namespace klaxo {
namespace platform {
class Env;
}  // namespace platform

// The start-up steps that restore what the previous run left.
class LaunchSteps {
 public:
  LaunchSteps() = delete;
  // Reads the authorization kept in the keychain and installs it. One whose
  // last token response has an access token but no refresh token is rebuilt
  // with the access token standing in for the refresh token and a lifetime
  // of 60 seconds from now, so the first request refreshes it.
  static void restoreAuthorization(platform::Env& env);
  // Opens the application's store, Documents/KlaxoMobile.sqlite. Its outcome
  // is deliberately not examined: a store that cannot be opened or migrated
  // leaves the application usable, the store reports the failure to the user
  // itself, and later saves report it where it matters.
  static void openStore(platform::Env& env);
};

}  // namespace klaxo
