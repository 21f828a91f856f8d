#pragma once

#include "platform/script/ScriptModule.h"

namespace klaxo {

// Signs the user out: stops every location activity, removes this device from
// the user's device list on the server (best effort, so it stops receiving
// the user's pushes) and then wipes the local sign-in state. Holds no state.
class SignOutHelper {
 public:
  // How long the server may take to remove the device.
  static constexpr double kUnregisterTimeoutSeconds = 15;

  SignOutHelper() = delete;

  // Resolves true once the local state is wiped, whatever the server did;
  // reject is never used. Runs on the main queue.
  static void logoutWithResolver(const platform::Resolve& resolve, const platform::Reject& reject);
};

}  // namespace klaxo
