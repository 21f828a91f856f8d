#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace klaxo::devserver {

// How "next" of a device page looks: an opaque text, or a number (the offset
// of the next page).
enum class CursorStyle { Text, Number };

// How the device routes behave; changed at run time by the admin interface.
struct DeviceConfig {
  std::size_t pageSize = 50;
  CursorStyle cursorStyle = CursorStyle::Text;
  // A create beyond this many devices of one user is refused.
  std::size_t deviceLimit = 10;
  int createStatus = 201;
  // 204 answers a delete with no body, 200 with {"id"}.
  int deleteStatus = 204;
};

// One page of a user's devices.
struct DevicePage {
  nlohmann::json data = nlohmann::json::array();
  // The offset of the next page; none on the last page.
  std::optional<std::size_t> next;
};

// A cursor as handed out in "next" (a JSON text or number).
nlohmann::json cursorFor(std::size_t offset, CursorStyle style);
// The offset a "start" value stands for; none when it is not a cursor of
// that style.
std::optional<std::size_t> offsetOfCursor(std::string_view cursor, CursorStyle style);

// The devices of every user, in the order they were created, each a JSON
// object with its "id" and fields, and "presence" once one was accepted;
// the scripted failure answers; every accepted presence. Thread safety:
// every method may be called from any thread.
class DeviceStore {
 public:
  explicit DeviceStore(DeviceConfig config);

  DeviceConfig config() const;
  void setConfig(DeviceConfig config);

  // The page from offset on (devices without their presence); none when the
  // offset lies past the end of the list.
  std::optional<DevicePage> page(const std::string& userId, std::size_t offset) const;
  // The new device with a fresh id; none when the user has as many devices
  // as the limit allows.
  std::optional<nlohmann::json> create(const std::string& userId, const nlohmann::json& fields);
  // Replaces the given fields (and the presence when given, recording it in
  // the history); none for an unknown device.
  std::optional<nlohmann::json> update(const std::string& userId, const std::string& deviceId,
                                       const nlohmann::json& fields, const std::optional<nlohmann::json>& presence);
  bool remove(const std::string& userId, const std::string& deviceId);
  bool contains(const std::string& userId, const std::string& deviceId);

  // Adds devices as given (an id is made up when there is none), whatever
  // the limit; returns them as stored.
  nlohmann::json seed(const std::string& userId, const nlohmann::json& devices);
  nlohmann::json devicesOf(const std::string& userId) const;
  // {userId: [devices]} for every user with a device.
  nlohmann::json all() const;
  // Forgets the devices of one user, or of all; returns how many.
  std::size_t clear(const std::optional<std::string>& userId);

  // The next count device requests answer 400 with these reason entries.
  void scriptReasons(nlohmann::json reasons, std::int64_t count);
  // The scripted reasons for one request, using up one of its count.
  std::optional<nlohmann::json> takeScriptedReasons();
  // {"reasons": [...], "count": n} still to come.
  nlohmann::json scriptedReasons() const;

  // Every accepted presence, oldest first: {sequence, userId, deviceId,
  // presence, receivedAt (milliseconds since 1970)}; filtered when given.
  nlohmann::json presenceHistory(const std::optional<std::string>& userId,
                                 const std::optional<std::string>& deviceId) const;
  void clearPresenceHistory();

 private:
  std::string newIdLocked();
  nlohmann::json* findLocked(const std::string& userId, const std::string& deviceId);

  mutable std::mutex mutex_;
  DeviceConfig config_;
  std::map<std::string, std::vector<nlohmann::json>> devices_;
  nlohmann::json reasons_ = nlohmann::json::array();
  std::int64_t reasonCount_ = 0;
  std::vector<nlohmann::json> history_;
  std::uint64_t nextSequence_ = 1;
  std::mt19937_64 random_{std::random_device{}()};
};

}  // namespace klaxo::devserver
