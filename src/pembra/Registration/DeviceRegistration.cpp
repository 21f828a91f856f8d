/*
 * Forwards registration calls to the one shared DeviceRegistrar and presence updates to the shared
 * engine, keeping no request state of its own. It also builds the registration errors and reads
 * the failure reason back out of them.
 */
#include "pembra/Registration/DeviceRegistration.h"

#include "Klaxo/LocationProcessor.h"
#include "base/SharedInstance.h"
#include "pembra/Registration/DeviceRegistrar.h"
#include "pembra/SharedEngine.h"
#include "platform/Env.h"
#include "platform/EnvMadeInstance.h"

namespace klaxo {

namespace {

SharedInstance<DeviceRegistrar>& sharedRegistrar() { return platform::envMadeInstance<DeviceRegistrar>(); }

}  // namespace

std::shared_ptr<DeviceRegistrar> DeviceRegistration::registrar() { return sharedRegistrar().get(); }

void DeviceRegistration::setRegistrar(std::shared_ptr<DeviceRegistrar> registrar) {
  sharedRegistrar().set(std::move(registrar));
}

// Without a cursor the walk begins with none recorded as followed; a cursor passed in counts as
// followed, so a server that sends it again ends the walk.
void DeviceRegistration::registerDeviceOnServer(Completion completion) {
  registerTokenStartingWithChunk(std::nullopt, std::move(completion));
}

void DeviceRegistration::registerTokenStartingWithChunk(const std::optional<std::string>& cursor,
                                                        Completion completion) {
  registrar()->registerTokenStartingWithChunk(cursor, std::move(completion));
}

void DeviceRegistration::sendPresenceUpdate(Completion completion) {
  SharedEngine::get()->sendPresenceToServer(std::move(completion));
}

// The token and device id decide what is sent: a token alone creates, both update, an id alone
// deletes, and with neither the request finishes without error and nothing is sent. No presence
// can be given here, so even with skippingPresence false the body carries none.
void DeviceRegistration::createOrUpdateDevice(Completion completion, std::optional<std::string> userId,
                                              std::optional<std::string> deviceId, std::optional<std::string> apiUrl,
                                              std::optional<std::string> deviceToken,
                                              const std::shared_ptr<Authorization>&, bool skippingPresence) {
  registrar()->createOrUpdateDevice(std::move(completion), DeviceRequest{.userId = std::move(userId),
                                                                         .deviceId = std::move(deviceId),
                                                                         .apiUrl = std::move(apiUrl),
                                                                         .deviceToken = std::move(deviceToken),
                                                                         .skippingPresence = skippingPresence});
}

Error DeviceRegistration::registerError(const std::string& localizedDescription) {
  return registerError(localizedDescription, kRegisterDeviceFailed);
}

// The reason travels in the user info beside the localized text, so callers can tell failures
// apart without comparing translated words.
Error DeviceRegistration::registerError(const std::string& localizedDescription, const std::string& failureReason) {
  return Error{.domain = kErrorDomain,
               .code = kErrorCode,
               .description = localizedDescription,
               .userInfo = {{ErrorKey::LocalizedDescription, localizedDescription},
                            {ErrorKey::DebugDescription, failureReason}}};
}

std::optional<std::string> DeviceRegistration::failureReason(const Error& error) {
  // Both domain and code must match, because another error's debug description is not one of these
  // reasons.
  if (error.domain != kErrorDomain || error.code != kErrorCode) return std::nullopt;
  return json::text(error.userInfo, ErrorKey::DebugDescription);
}

}  // namespace klaxo
