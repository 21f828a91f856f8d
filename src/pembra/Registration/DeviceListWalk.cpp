#include <algorithm>

#include "base/JsonNesting.h"
#include "base/JsonReaders.h"
#include "base/LogWrapper.h"
#include "base/Text.h"
#include "pembra/Registration/DeviceRegistrar.h"
#include "pembra/Rest/ApiEndpoints.h"
#include "pembra/Rest/OAuth/OAuth2Utils.h"
#include "platform/Env.h"
#include "preferences/AppPreferences.h"

// The walk through the user's device list in search of this device.
namespace klaxo {
namespace {

constexpr const char* kNotJson = "The data couldn't be read because it isn't in the correct format.";

// The cursor of the next page as it goes into the URL: a text as it is, a
// number in decimal. Another kind of value is no cursor the walk can follow.
std::optional<std::string> cursorText(const nlohmann::json& next) {
  if (next.is_string()) return next.get<std::string>();
  if (next.is_number_integer() || next.is_number_unsigned()) return next.dump();
  if (next.is_number_float()) return text::shortestDecimal(next.get<double>());
  return std::nullopt;
}

// Texts compare equal only when both are present and the same.
bool same(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a && b && *a == *b; }

// An entry's id as this device's id: an id that cannot stand in a URL (empty,
// "." or "..") is treated as no id, as a number is.
std::optional<std::string> usableId(const nlohmann::json& entry) {
  auto id = json::text(entry, "id");
  if (id && !ApiEndpoints::isUsableId(*id)) return std::nullopt;
  return id;
}

}  // namespace

// The cursors one walk has followed: the server drives the walk, so a cursor
// seen before or a list longer than any user's ends it.
struct DeviceListProgress {
  static constexpr std::size_t kMaxPages = 200;
  std::vector<std::string> cursors;
};

void DeviceRegistrar::registerTokenStartingWithChunk(const std::optional<std::string>& cursor, Completion completion) {
  auto progress = std::make_shared<DeviceListProgress>();
  if (cursor) progress->cursors.push_back(*cursor);
  requestDevicePage(cursor, std::move(progress), std::move(completion));
}

void DeviceRegistrar::requestDevicePage(const std::optional<std::string>& cursor,
                                        std::shared_ptr<DeviceListProgress> progress, Completion completion) {
  const auto userId = preferences_.userId();
  const auto apiUrl = preferences_.apiUrl();
  if (AppPreferences::isEmpty(preferences_.deviceToken())) {
    if (completion) completion(std::nullopt);
    return;
  }
  const auto url = ApiEndpoints(apiUrl).userDevices(userId.value_or(""), cursor);
  if (AppPreferences::isEmpty(userId) || !url || !ApiEndpoints::isUsableUrl(*url)) {
    // Without a user or a server there is no list to ask for.
    LogWrapper::logError("Problem requesting device list: no signed-in user or no usable API URL");
    if (completion) completion(failure("launchHelper.problemRequestingDeviceList"));
    return;
  }
  std::weak_ptr<DeviceRegistrar> weak = weak_from_this();
  // A GET with the default 60 s limit.
  OAuth2Utils::fetcherServiceForRequest(platform::HttpRequest{.url = *url}, RequestForm::ReadOnly)
      .beginFetch([weak, userId, progress = std::move(progress), completion = std::move(completion)](
                      const std::optional<std::string>& data, const std::optional<Error>& error) {
        auto self = weak.lock();
        if (!self) return;
        if (self->preferences_.userId() != userId) {
          // The user signed out while the page was on its way: its entries
          // must not become the next user's device id or a new device.
          LogWrapper::logError("Problem requesting device list: the user signed out meanwhile");
          if (completion) completion(self->failure("launchHelper.problemRequestingDeviceList"));
          return;
        }
        self->handleDevicePage(data, error, progress, completion);
      });
}

void DeviceRegistrar::handleDevicePage(const std::optional<std::string>& data, const std::optional<Error>& error,
                                       const std::shared_ptr<DeviceListProgress>& progress,
                                       const Completion& completion) {
  if (error) {
    LogWrapper::logError("Problem requesting device list: " + error->description);
    if (completion) completion(failure("launchHelper.problemRequestingDeviceList"));
    return;
  }
  const auto page = parseBoundedJson(data.value_or(""));
  if (page.is_discarded()) {
    LogWrapper::logError(std::string("Problem reading registration list: ") + kNotJson);
    if (completion) completion(failure("launchHelper.problemReadingRegistrationList"));
    return;
  }
  walkPage(page, progress, completion);
}

void DeviceRegistrar::walkPage(const nlohmann::json& page, const std::shared_ptr<DeviceListProgress>& progress,
                               const Completion& completion) {
  const auto* entries = json::arrayMember(page, "data");
  if (!entries) {
    LogWrapper::logError("Problem reading registration list: the page has no \"data\" list");
    if (completion) completion(failure("launchHelper.problemReadingRegistrationList"));
    return;
  }
  const auto token = preferences_.deviceToken();
  const auto savedId = preferences_.userDeviceId();
  bool matched = false;
  for (const auto& entry : *entries) {
    const auto id = usableId(entry);
    const auto identifier = json::text(entry, "deviceIdentifier");
    if (same(id, savedId)) {
      if (same(identifier, token)) {
        if (completion) completion(std::nullopt);
        return;
      }
      matched = true;
      break;
    }
    if (id && same(identifier, token)) {
      preferences_.setUserDeviceId(id);
      preferences_.savePreferences();
      matched = true;
      break;
    }
  }
  const bool partial = json::boolean(page, "partial").value_or(false);
  if (!matched && partial) {
    const auto* next = json::member(page, "next");
    if (!next || next->is_null()) {
      LogWrapper::logError("Strange, got a partial result with a Null next value. Giving up.");
      if (completion) completion(failure("launchHelper.problemReadingRegistrationList"));
      return;
    }
    auto cursor = cursorText(*next);
    if (!cursor) {
      LogWrapper::logError("Problem reading registration list: \"next\" is neither a text nor a number");
      if (completion) completion(failure("launchHelper.problemReadingRegistrationList"));
      return;
    }
    if (!followCursor(*progress, *cursor)) {
      if (completion) completion(failure("launchHelper.problemReadingRegistrationList"));
      return;
    }
    requestDevicePage(cursor, progress, completion);
    return;
  }
  createOrUpdateDevice(completion, DeviceRequest{.userId = preferences_.userId(),
                                                 .deviceId = matched ? preferences_.userDeviceId() : std::nullopt,
                                                 .apiUrl = preferences_.apiUrl(),
                                                 .deviceToken = token,
                                                 .skippingPresence = true});
}

bool DeviceRegistrar::followCursor(DeviceListProgress& progress, const std::string& cursor) {
  if (std::find(progress.cursors.begin(), progress.cursors.end(), cursor) != progress.cursors.end()) {
    LogWrapper::logError("Problem reading registration list: the server sent a page cursor again. Giving up.");
    return false;
  }
  if (progress.cursors.size() + 1 >= DeviceListProgress::kMaxPages) {
    LogWrapper::logError("Problem reading registration list: more than " +
                         std::to_string(DeviceListProgress::kMaxPages) + " pages. Giving up.");
    return false;
  }
  progress.cursors.push_back(cursor);
  return true;
}

}  // namespace klaxo
