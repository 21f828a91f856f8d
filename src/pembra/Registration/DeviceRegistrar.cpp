/*
 * Accepts device requests, turns away one whose key equals a request still pending, and passes the
 * rest through a slot that admits one at a time. createOrUpdateDevice records the key under
 * pendingMutex_, then execute waits for the slot on a background queue and goes on to send or
 * gives up. A request that reached send ends in finish, which removes its key and frees the slot.
 * A key left behind in pending_ would make later identical requests be dropped.
 */
#include "pembra/Registration/DeviceRegistrar.h"

#include <algorithm>

#include "base/JsonWriting.h"
#include "base/LogWrapper.h"
#include "platform/Env.h"
#include "preferences/AppPreferences.h"

namespace klaxo {
namespace {

// A missing value becomes JSON null, so it stays distinct from an empty text when keys are
// compared.
nlohmann::json orNullMarker(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// A request key for the log. The push token is a credential and the log
// travels in support bundles: only its length is shown, and its last four
// characters when the rest keeps it secret.
nlohmann::json loggedKey(nlohmann::json key) {
  auto token = key.find("deviceToken");
  if (token == key.end() || !token->is_string()) return key;
  const auto& text = token->get_ref<const std::string&>();
  constexpr std::size_t kShownEnd = 4;
  constexpr std::size_t kLengthToShowEnd = 16;
  std::string shown = "(";
  shown.append(std::to_string(text.size())).append(" characters");
  // A text of 64 characters ending in abcd gives "(64 characters, ending abcd)"; one of 15 gives
  // just "(15 characters)".
  if (text.size() >= kLengthToShowEnd) shown.append(", ending ").append(text, text.size() - kShownEnd);
  *token = shown.append(")");
  return key;
}

}  // namespace

void DeviceRegistrar::sendPresence(nlohmann::json presence, std::function<void()> areasStale, Completion completion) {
  // The preferences are read at the time of the call, so a later change to them does not alter a
  // request already queued.
  createOrUpdateDevice(std::move(completion), DeviceRequest{.userId = preferences_.userId(),
                                                            .deviceId = preferences_.userDeviceId(),
                                                            .apiUrl = preferences_.apiUrl(),
                                                            .deviceToken = preferences_.deviceToken(),
                                                            .skippingPresence = false,
                                                            .presence = std::move(presence),
                                                            .areasStale = std::move(areasStale)});
}

void DeviceRegistrar::createOrUpdateDevice(Completion completion, DeviceRequest request) {
  // Skipped presence enters the key as null, so such requests match whatever presence they carry.
  const nlohmann::json presence = request.skippingPresence ? nullptr : request.presence;
  const nlohmann::json key = {{"userId", orNullMarker(request.userId)},
                              {"deviceId", orNullMarker(request.deviceId)},
                              {"deviceToken", orNullMarker(request.deviceToken)},
                              {"presenceObject", presence}};
  {
    // The search and the insertion share one lock; otherwise two threads could both find the key
    // absent and queue it twice.
    std::unique_lock lock(pendingMutex_);
    if (std::find(pending_.begin(), pending_.end(), key) != pending_.end()) {
      auto pending = nlohmann::json::array();
      for (const auto& waiting : pending_) pending.push_back(loggedKey(waiting));
      LogWrapper::logInfo("Dropping identical request: " + json::lenientText(loggedKey(key)) +
                          ". Pending requests: " + json::lenientText(pending));
      // Observers and the completion may call back into this object, which would lock the same
      // non-recursive mutex again.
      lock.unlock();
      post(kDidDropIdenticalRequest, key);
      // The dropped request reports success at once, without learning how the pending one ends.
      if (completion) completion(std::nullopt);
      return;
    }
    pending_.push_back(key);
  }
  post(kDidEnqueueRequest, key);
  auto& background = env_.scheduler->backgroundQueue(platform::QueuePriority::Default);
  // The strong reference keeps the registrar alive until execute has run; from there on only weak
  // ones are held.
  background.post([self = shared_from_this(), key, request = std::move(request), completion = std::move(completion)] {
    self->execute(key, request, completion);
  });
}

void DeviceRegistrar::execute(const nlohmann::json& key, const DeviceRequest& request, const Completion& completion) {
  auto& background = env_.scheduler->backgroundQueue(platform::QueuePriority::Default);
  std::weak_ptr<DeviceRegistrar> weak = weak_from_this();
  slot_->enter(
      background,
      [weak, key, request, completion] {
        if (auto self = weak.lock()) self->send(key, request, completion);
      },
      platform::Seconds(kSlotWaitSeconds),
      [weak, key, completion] {
        auto self = weak.lock();
        if (!self) return;
        Log::warning("Couldn't get the apiSemaphore within 5 seconds, bailing out");
        {
          // The key is removed here rather than through finish, which would also give up a slot
          // this request never got.
          std::lock_guard lock(self->pendingMutex_);
          std::erase(self->pending_, key);
        }
        // Nothing was sent: a success here would let presence record areas
        // the server never heard of, and never send them again.
        if (completion) completion(self->failure("launchHelper.unableToRegisterDevice"));
      });
}

void DeviceRegistrar::finish(const nlohmann::json& key, const Completion& completion, std::optional<Error> error) {
  {
    // The key goes before the completion runs, so a completion that repeats the same request is
    // not dropped as a duplicate.
    std::lock_guard lock(pendingMutex_);
    std::erase(pending_, key);
  }
  slot_->leave();
  if (completion) completion(std::move(error));
}

std::vector<nlohmann::json> DeviceRegistrar::pendingRequests() const {
  std::lock_guard lock(pendingMutex_);
  return pending_;
}

Error DeviceRegistrar::failure(const char* localizationKey, const char* reason) const {
  return DeviceRegistration::registerError(env_.bundle->localizedString(localizationKey), reason);
}

void DeviceRegistrar::post(const char* notification, const nlohmann::json& key) const {
  env_.notificationCenter->post(notification, key);
}

}  // namespace klaxo
