#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "base/Error.h"
#include "pembra/SignIn/BrowserSignInFlow.h"
#include "platform/script/ScriptModule.h"

namespace klaxo {

// The sign-in module of the script host, "KLXSignIn": authorize(config)
// signs the user in through the system browser (one flow at a time) and
// resolves with the tokens in the shape updateAuthorizationContext takes;
// cancel() ends the running flow. The timeout comes from the environment
// variable KLAXO_SIGN_IN_TIMEOUT_SECONDS (default 300 s).
class KLXSignIn : public platform::ScriptModule {
 public:
  static std::string moduleName() { return ""; }

  // The script host's module: the installed Env, looked up at each call (the
  // host may make modules before it installs one), and the timeout setting.
  KLXSignIn();
  // env and timeout given.
  KLXSignIn(platform::Env& env, Seconds timeout);

  // What authorize resolves with.
  static nlohmann::json scriptResult(const signin::SignInTokens& tokens,
                                     const std::vector<std::string>& requestedScopes);
  // The rejection code the script sees for a sign-in error.
  static std::string rejectionCode(const Error& error);

 private:
  void authorize(const nlohmann::json& config, const platform::Resolve& resolve, const platform::Reject& reject);
  void cancel(const platform::Resolve& resolve);

  void exportMethods();
  platform::Env& environment() const;

  platform::Env* const env_ = nullptr;
  const Seconds timeout_;
  // The running flow; main queue only.
  std::shared_ptr<signin::BrowserSignInFlow> flow_;
};

}  // namespace klaxo
