#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/Error.h"

namespace klaxo {

class Authorization;
class DeviceRegistrar;

// Keeps this device's push registration on the server current: finds it in
// the user's device list, creates, updates (carrying the presence report) or
// deletes it. Class operations over one process-wide registrar.
class DeviceRegistration {
 public:
  // Receives none on success.
  using Completion = std::function<void(std::optional<Error> error)>;

  static constexpr const char* kErrorDomain = "pembra";
  static constexpr long long kErrorCode = 32432311;
  // Failure reasons, kept in the error's user info under "NSDebugDescription".
  static constexpr const char* kRegisterDeviceFailed = "REGISTER_DEVICE_FAILED";
  static constexpr const char* kPushExtensionDisabled = "PUSH_EXTENSION_DISABLED";
  static constexpr const char* kDeviceLimitExceeded = "DEVICE_LIMIT_EXCEEDED";

  DeviceRegistration() = delete;

  // Walks the device list from its first page.
  static void registerDeviceOnServer(Completion completion);
  static void registerTokenStartingWithChunk(const std::optional<std::string>& cursor, Completion completion);
  // Sends the current presence in an update of this device.
  static void sendPresenceUpdate(Completion completion);
  // Queues one create, update or delete request. auth is not used: requests
  // are signed with the current authorization, which every caller passes.
  static void createOrUpdateDevice(Completion completion, std::optional<std::string> userId,
                                   std::optional<std::string> deviceId, std::optional<std::string> apiUrl,
                                   std::optional<std::string> deviceToken, const std::shared_ptr<Authorization>& auth,
                                   bool skippingPresence);

  static std::string deviceType() { return "apns-desktop"; }
  static Error registerError(const std::string& localizedDescription);
  static Error registerError(const std::string& localizedDescription, const std::string& failureReason);
  // The failure reason of a registration error; none for other errors.
  static std::optional<std::string> failureReason(const Error& error);

  // The process-wide registrar: the composition root's, or made on first use
  // from the installed Env (tests).
  static std::shared_ptr<DeviceRegistrar> registrar();
  static void setRegistrar(std::shared_ptr<DeviceRegistrar> registrar);
};

}  // namespace klaxo
