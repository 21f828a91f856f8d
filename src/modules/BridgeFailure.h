#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "base/Error.h"
#include "platform/script/ScriptModule.h"

namespace klaxo {

// A failure raised inside a guarded bridge method, with a name and a user-info
// dictionary of its own.
class BridgeFailure : public std::runtime_error {
 public:
  BridgeFailure(std::string name, const std::string& reason, nlohmann::json userInfo = nullptr)
      : std::runtime_error(reason), name_(std::move(name)), userInfo_(std::move(userInfo)) {}
  const std::string& name() const { return name_; }
  const nlohmann::json& userInfo() const { return userInfo_; }

 private:
  std::string name_;
  nlohmann::json userInfo_;
};

// The error object of a failure: domain "pembra", the code, and user info with
// "ExceptionName", "ExceptionReason", "ExceptionCallStackReturnAddresses",
// "ExceptionCallStackSymbols" and "ExceptionUserInfo" where the failure has them.
// The call stack is the one captured where the failure is turned into the
// error (the guard), which is as close to the raise as C++ allows.
Error exceptionToError(const std::exception& failure, long long code);

// The error object of a failed operation as the script receives it: the
// error's own domain and code, its user info (a failed request's response
// body under "data" included) and its description under "description".
Error scriptErrorOf(const Error& error);

// The refusal of an argument of the wrong kind by a guarded method: the
// method's own code and message, and the error object of an
// "NSInvalidArgumentException" that gives the reason.
platform::Refusal refusal(std::string code, std::string message, long long numericCode);

// Runs body; any failure inside it rejects with code, message and the error
// object of the failure.
void guarded(const platform::Reject& reject, const std::string& code, const std::string& message, long long numericCode,
             const std::function<void()>& body);

}  // namespace klaxo
