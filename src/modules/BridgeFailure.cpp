/*
 * Turns C++ exceptions into the error objects that a rejection hands to the script. guarded() runs
 * a method's body, logs a std::exception thrown by it and rejects with the result of
 * exceptionToError(); refusal() builds the same kind of error for a bad argument without throwing.
 * scriptErrorOf() instead starts from an Error that already exists.
 */
#include "modules/BridgeFailure.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "platform/logging/Logging.h"

namespace klaxo {
namespace {

std::string demangledName(const std::exception& failure) {
  // typeid on a reference to a polymorphic class gives the thrown object's own type, such as
  // std::out_of_range, not std::exception.
  const char* raw = typeid(failure).name();
  int status = 0;
  // __cxa_demangle allocates its result with malloc, hence std::free. When it fails, the raw name
  // is returned.
  std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(raw, nullptr, nullptr, &status),
                                                        &std::free);
  return status == 0 && demangled ? demangled.get() : raw;
}

void addCallStack(nlohmann::json& userInfo) {
  void* frames[64];
  // Frames beyond 64 are left out. The addresses are stored before the symbols are looked up, so
  // they remain when that lookup fails.
  int count = ::backtrace(frames, 64);
  if (count <= 0) return;
  nlohmann::json addresses = nlohmann::json::array();
  for (int i = 0; i < count; ++i) addresses.push_back(reinterpret_cast<std::uintptr_t>(frames[i]));
  userInfo["ExceptionCallStackReturnAddresses"] = addresses;
  // This is one allocation holding both the pointers and their texts, so only the array itself is
  // freed.
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count), &std::free);
  if (!symbols) return;
  nlohmann::json lines = nlohmann::json::array();
  for (int i = 0; i < count; ++i) lines.push_back(symbols.get()[i]);
  userInfo["ExceptionCallStackSymbols"] = lines;
}

}  // namespace

Error exceptionToError(const std::exception& failure, long long code) {
  Error error{.domain = "pembra", .code = code, .userInfo = nlohmann::json::object()};
  const auto* own = dynamic_cast<const BridgeFailure*>(&failure);
  error.userInfo["ExceptionName"] = own ? own->name() : demangledName(failure);
  error.userInfo["ExceptionReason"] = failure.what();
  addCallStack(error.userInfo);
  // A BridgeFailure made without user info holds null, and the key is then left out.
  if (own && !own->userInfo().is_null()) error.userInfo["ExceptionUserInfo"] = own->userInfo();
  return error;
}

Error scriptErrorOf(const Error& error) {
  Error converted{.domain = error.domain, .code = error.code, .userInfo = nlohmann::json::object()};
  // User info that is not an object is dropped, since setting "description" by key would throw on
  // an array or a text.
  if (error.userInfo.is_object()) converted.userInfo = error.userInfo;
  // Replaces any "description" the user info already had.
  converted.userInfo["description"] = error.description;
  return converted;
}

void guarded(const platform::Reject& reject, const std::string& code, const std::string& message, long long numericCode,
             const std::function<void()>& body) {
  // Covers only what body throws before it returns; a callback it leaves for later runs outside
  // this try.
  try {
    body();
  } catch (const std::exception& failure) {
    Log::error(message + ": " + failure.what());
    reject(code, message, exceptionToError(failure, numericCode));
  }
}

platform::Refusal refusal(std::string code, std::string message, long long numericCode) {
  // The function returned outlives this call, so it owns its code and message. The call stack is
  // captured when it runs, not here.
  return [code = std::move(code), message = std::move(message), numericCode](const platform::Reject& reject,
                                                                             const std::string& reason) {
    reject(code, message, exceptionToError(BridgeFailure("NSInvalidArgumentException", reason), numericCode));
  };
}

}  // namespace klaxo
