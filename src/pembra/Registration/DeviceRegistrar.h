#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Klaxo/EngineServer.h"
#include "base/Error.h"
#include "pembra/Registration/DeviceRegistration.h"
#include "pembra/Shared/AsyncGate.h"
#include "preferences/AppPreferences.h"

namespace klaxo {

namespace platform {
class Env;
}  // namespace platform

struct DeviceListProgress;

// One create, update or delete request of this device's registration.
struct DeviceRequest {
  std::optional<std::string> userId;
  std::optional<std::string> deviceId;
  std::optional<std::string> apiUrl;
  std::optional<std::string> deviceToken;
  bool skippingPresence = false;
  // The engine's presence object (null when presence is off), and what the
  // engine does when the server finds the areas' checksum stale.
  nlohmann::json presence = nullptr;
  std::function<void()> areasStale{};
};

// The work behind DeviceRegistration: the device-list walk, the set of pending
// requests (an identical request is answered at once instead of being sent
// twice) and the slot that lets one request talk to the server at a time.
// The walk and the responses run on the main queue; a request waits for the
// slot on a background queue. Made with std::make_shared.
class DeviceRegistrar : public PresenceServer, public std::enable_shared_from_this<DeviceRegistrar> {
 public:
  using Completion = DeviceRegistration::Completion;

  // Posted on the notification centre with the request key as user info.
  static constexpr const char* kDidEnqueueRequest = "CreateOrUpdateDeviceDidEnqueueRequest";
  static constexpr const char* kDidDropIdenticalRequest = "CreateOrUpdateDeviceDidDropIdenticalRequest";
  static constexpr const char* kDidBeginApiRequest = "CreateOrUpdateDeviceDidBeginApiRequest";
  static constexpr const char* kDidDropNoOpRequest = "CreateOrUpdateDeviceDidDropNoOpRequest";
  // How long a request waits for the slot: the platform's default request timeout.
  static constexpr double kSlotWaitSeconds = 60;

  // env outlives the registrar.
  explicit DeviceRegistrar(platform::Env& env) : env_(env) {}

  void registerTokenStartingWithChunk(const std::optional<std::string>& cursor, Completion completion);
  // An update of this device carrying the engine's presence.
  void sendPresence(nlohmann::json presence, std::function<void()> areasStale, Completion completion) override;
  void createOrUpdateDevice(Completion completion, DeviceRequest request);

  // The keys of the requests accepted and not finished.
  std::vector<nlohmann::json> pendingRequests() const;

 private:
  // DeviceListWalk.cpp
  void requestDevicePage(const std::optional<std::string>& cursor, std::shared_ptr<DeviceListProgress> progress,
                         Completion completion);
  void handleDevicePage(const std::optional<std::string>& data, const std::optional<Error>& error,
                        const std::shared_ptr<DeviceListProgress>& progress, const Completion& completion);
  void walkPage(const nlohmann::json& page, const std::shared_ptr<DeviceListProgress>& progress,
                const Completion& completion);
  // Records the next page's cursor; false (logged) when the walk must end.
  static bool followCursor(DeviceListProgress& progress, const std::string& cursor);

  // DeviceRequestSending.cpp
  void execute(const nlohmann::json& key, const DeviceRequest& request, const Completion& completion);
  void send(const nlohmann::json& key, const DeviceRequest& request, const Completion& completion);
  nlohmann::json requestBody(const DeviceRequest& request, const nlohmann::json& key) const;
  void handleResponse(const nlohmann::json& key, const DeviceRequest& request, const Completion& completion,
                      const std::optional<std::string>& data, const std::optional<Error>& error);
  std::optional<Error> successOutcome(const DeviceRequest& request, const std::optional<std::string>& data);
  std::optional<Error> failureOutcome(const DeviceRequest& request, const std::string& data, const Error& error);
  std::optional<Error> reasonsOutcome(const DeviceRequest& request, const nlohmann::json& document,
                                      const std::string& data);

  // DeviceRegistrar.cpp
  void finish(const nlohmann::json& key, const Completion& completion, std::optional<Error> error);
  Error failure(const char* localizationKey, const char* reason = DeviceRegistration::kRegisterDeviceFailed) const;
  void post(const char* notification, const nlohmann::json& key) const;

  platform::Env& env_;
  AppPreferences preferences_{env_};
  mutable std::mutex pendingMutex_;
  std::vector<nlohmann::json> pending_;
  // Room for one request at a time.
  std::shared_ptr<AsyncGate> slot_ = std::make_shared<AsyncGate>();
};

}  // namespace klaxo
