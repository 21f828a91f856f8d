#pragma once

namespace klaxo {
namespace platform {
class Env;
}  // namespace platform

// At launch: the authorization the previous run left in the keychain.
class AuthorizationRestore {
 public:
  AuthorizationRestore() = delete;
  // Reads the authorization kept in the keychain and installs it. One whose
  // last token response has an access token but no refresh token is rebuilt
  // with the access token standing in for the refresh token and a lifetime
  // of 60 seconds from now, so the first request refreshes it.
  static void fromKeychain(platform::Env& env);
};

}  // namespace klaxo
