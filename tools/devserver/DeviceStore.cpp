/*
 * Keeps each user's devices in memory as JSON objects and converts page offsets to cursors and
 * back. One mutex guards the devices, the config, the scripted reasons and the presence history;
 * the public methods hold it for their whole body, so the helpers ending in Locked expect it held
 * and must not take it again. Results are handed out as copies. page gives the offset of the next
 * page, which cursorFor turns into a cursor and offsetOfCursor reads back.
 */
#include "DeviceStore.h"

#include <charconv>
#include <chrono>
#include <cstdio>

namespace klaxo::devserver {
namespace {

constexpr std::string_view kBase64Url = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view kCursorPrefix = "offset:";
// Offsets have at most this many digits: no list comes near a billion.
constexpr std::size_t kMaxOffsetDigits = 9;

// Unpadded base64url: a text cursor needs no escaping in a query.
std::string base64UrlEncode(std::string_view bytes) {
  // Bits gather in buffer and leave six at a time from the top. "M" (77, 01001101) gives 010011 =
  // T, then the left-over 01, filled with zeros to 010000 = Q: "TQ".
  std::string text;
  unsigned buffer = 0;
  int bits = 0;
  for (unsigned char byte : bytes) {
    // Bits already written are not cleared: they shift out at the top, and the mask with 63 hides
    // them until then.
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      text += kBase64Url[(buffer >> bits) & 63];
    }
  }
  if (bits > 0) text += kBase64Url[(buffer << (6 - bits)) & 63];
  return text;
}

std::optional<std::string> base64UrlDecode(std::string_view text) {
  // A single character past a group of four carries six bits, too few for a byte, so no encoded
  // text has such a length.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string bytes;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    const auto value = kBase64Url.find(c);
    // Padding counts as a foreign character too: a cursor ending in "=" is refused.
    if (value == std::string_view::npos) return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  return bytes;
}

std::optional<std::size_t> parseOffset(std::string_view digits) {
  // Nine digits stay below 2^30, so the number fits std::size_t even where that has 32 bits.
  if (digits.empty() || digits.size() > kMaxOffsetDigits) return std::nullopt;
  std::size_t offset = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), offset);
  // from_chars stops at the first character that is no digit and still reports success: "12x"
  // yields 12 with end at the x. Comparing end refuses such input.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return offset;
}

std::int64_t millisecondsSince1970() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

bool hasId(const nlohmann::json& device, const std::string& id) {
  auto it = device.find("id");
  return it != device.end() && *it == id;
}

// Works on its own copy of the device, so the stored one keeps its presence.
nlohmann::json withoutPresence(nlohmann::json device) {
  device.erase("presence");
  return device;
}

}  // namespace

nlohmann::json cursorFor(std::size_t offset, CursorStyle style) {
  // The number style gives a JSON number, the text style a JSON string: offset 50 becomes
  // "offset:50" and then "b2Zmc2V0OjUw".
  if (style == CursorStyle::Number) return offset;
  return base64UrlEncode(std::string(kCursorPrefix) + std::to_string(offset));
}

std::optional<std::size_t> offsetOfCursor(std::string_view cursor, CursorStyle style) {
  if (style == CursorStyle::Number) return parseOffset(cursor);
  const auto decoded = base64UrlDecode(cursor);
  // The prefix tells real cursors from other text that happens to decode: a plain "50" decodes to
  // one byte and is refused here.
  if (!decoded || !decoded->starts_with(kCursorPrefix)) return std::nullopt;
  return parseOffset(std::string_view(*decoded).substr(kCursorPrefix.size()));
}

DeviceStore::DeviceStore(DeviceConfig config) : config_(config) {}

DeviceConfig DeviceStore::config() const {
  std::lock_guard lock(mutex_);
  return config_;
}

void DeviceStore::setConfig(DeviceConfig config) {
  // A lowered deviceLimit drops no stored device; only later creates are measured against it.
  std::lock_guard lock(mutex_);
  config_ = config;
}

std::optional<DevicePage> DeviceStore::page(const std::string& userId, std::size_t offset) const {
  std::lock_guard lock(mutex_);
  // Stands in for the list of an unknown user, so the lookup neither copies a list nor adds a map
  // entry.
  static const std::vector<nlohmann::json> none;
  auto it = devices_.find(userId);
  const auto& devices = it == devices_.end() ? none : it->second;
  // An offset equal to the size is allowed and gives an empty page. Offset 0 therefore works for a
  // user without devices.
  if (offset > devices.size()) return std::nullopt;
  DevicePage page;
  const std::size_t end = std::min(devices.size(), offset + config_.pageSize);
  for (std::size_t i = offset; i < end; ++i) page.data.push_back(withoutPresence(devices[i]));
  // With 120 devices and a page size of 50, the pages at 0, 50 and 100 give next 50, next 100 and
  // none.
  if (end < devices.size()) page.next = end;
  return page;
}

std::optional<nlohmann::json> DeviceStore::create(const std::string& userId, const nlohmann::json& fields) {
  std::lock_guard lock(mutex_);
  // This adds an empty list for a new user, which stays even when the create is refused; all()
  // leaves such users out.
  auto& devices = devices_[userId];
  // Check and insertion share one lock, so two creates at once cannot both take the last free
  // place.
  if (devices.size() >= config_.deviceLimit) return std::nullopt;
  nlohmann::json device = fields;
  // Set after copying the fields, so an "id" among them is overwritten.
  device["id"] = newIdLocked();
  if (!device.contains("disabled")) device["disabled"] = false;
  devices.push_back(device);
  return device;
}

std::optional<nlohmann::json> DeviceStore::update(const std::string& userId, const std::string& deviceId,
                                                  const nlohmann::json& fields,
                                                  const std::optional<nlohmann::json>& presence) {
  std::lock_guard lock(mutex_);
  // The pointer leads into the user's vector and holds only while the lock is held, hence the copy
  // on return.
  auto* device = findLocked(userId, deviceId);
  if (!device) return std::nullopt;
  // Merges at the top level only: a nested object is replaced as a whole, a null is stored as
  // null, and keys not given keep their value.
  for (const auto& [key, value] : fields.items()) (*device)[key] = value;
  if (presence) {
    (*device)["presence"] = *presence;
    // The entry holds its own copy of the presence, so it survives later updates and the removal
    // of the device. The sequence keeps counting after clearPresenceHistory.
    history_.push_back({{"sequence", nextSequence_++},
                        {"userId", userId},
                        {"deviceId", deviceId},
                        {"presence", *presence},
                        {"receivedAt", millisecondsSince1970()}});
  }
  return *device;
}

bool DeviceStore::remove(const std::string& userId, const std::string& deviceId) {
  std::lock_guard lock(mutex_);
  auto it = devices_.find(userId);
  if (it == devices_.end()) return false;
  // Erases every device with this id, as seed may have stored several; findLocked would see just
  // the first.
  return std::erase_if(it->second, [&](const nlohmann::json& device) { return hasId(device, deviceId); }) > 0;
}

bool DeviceStore::contains(const std::string& userId, const std::string& deviceId) {
  std::lock_guard lock(mutex_);
  return findLocked(userId, deviceId) != nullptr;
}

nlohmann::json DeviceStore::seed(const std::string& userId, const nlohmann::json& devices) {
  std::lock_guard lock(mutex_);
  auto& stored = devices_[userId];
  nlohmann::json added = nlohmann::json::array();
  for (auto device : devices) {
    // An id that is not a string is replaced as well, since hasId compares with a string and could
    // not find it. Ids given as strings are not checked for duplicates.
    if (!device.contains("id") || !device["id"].is_string()) device["id"] = newIdLocked();
    // Store the copy first: the next line moves the device away.
    stored.push_back(device);
    added.push_back(std::move(device));
  }
  return added;
}

// Unlike page, this leaves the presence in each device.
nlohmann::json DeviceStore::devicesOf(const std::string& userId) const {
  std::lock_guard lock(mutex_);
  auto it = devices_.find(userId);
  if (it == devices_.end()) return nlohmann::json::array();
  return it->second;
}

nlohmann::json DeviceStore::all() const {
  std::lock_guard lock(mutex_);
  nlohmann::json everyone = nlohmann::json::object();
  for (const auto& [userId, devices] : devices_) {
    if (!devices.empty()) everyone[userId] = devices;
  }
  return everyone;
}

std::size_t DeviceStore::clear(const std::optional<std::string>& userId) {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (auto& [id, devices] : devices_) {
    if (userId && id != *userId) continue;
    count += devices.size();
    devices.clear();
  }
  return count;
}

void DeviceStore::scriptReasons(nlohmann::json reasons, std::int64_t count) {
  std::lock_guard lock(mutex_);
  reasons_ = std::move(reasons);
  // Without reasons the count becomes 0, so takeScriptedReasons does not hand out an empty list. A
  // new script replaces whatever was left of the previous one.
  reasonCount_ = reasons_.empty() ? 0 : count;
}

std::optional<nlohmann::json> DeviceStore::takeScriptedReasons() {
  std::lock_guard lock(mutex_);
  if (reasonCount_ <= 0) return std::nullopt;
  --reasonCount_;
  return reasons_;
}

nlohmann::json DeviceStore::scriptedReasons() const {
  std::lock_guard lock(mutex_);
  // reasons_ keeps its content after the last use, so a spent script has to be shown as an empty
  // list here.
  return {{"reasons", reasonCount_ > 0 ? reasons_ : nlohmann::json::array()}, {"count", reasonCount_}};
}

nlohmann::json DeviceStore::presenceHistory(const std::optional<std::string>& userId,
                                            const std::optional<std::string>& deviceId) const {
  std::lock_guard lock(mutex_);
  nlohmann::json list = nlohmann::json::array();
  for (const auto& entry : history_) {
    // The two filters combine: with both given, an entry must match both.
    if (userId && entry["userId"] != *userId) continue;
    if (deviceId && entry["deviceId"] != *deviceId) continue;
    list.push_back(entry);
  }
  return list;
}

void DeviceStore::clearPresenceHistory() {
  std::lock_guard lock(mutex_);
  history_.clear();
}

// A random (version 4) UUID in lowercase, the form the server's ids take.
std::string DeviceStore::newIdLocked() {
  // The masks clear the version digit and set it to 4, so the third group reads 4xxx. For low, the
  // top two bits become 10, so the fourth group starts with 8, 9, a or b. The generator changes
  // state with each draw, which is why the lock must be held.
  const std::uint64_t high = (random_() & 0xffffffffffff0fffULL) | 0x0000000000004000ULL;
  const std::uint64_t low = (random_() & 0x3fffffffffffffffULL) | 0x8000000000000000ULL;
  // 32 hex digits, 4 hyphens and the closing zero make 37.
  char text[37];
  std::snprintf(text, sizeof text, "%08llx-%04llx-%04llx-%04llx-%012llx", static_cast<unsigned long long>(high >> 32),
                static_cast<unsigned long long>((high >> 16) & 0xffff), static_cast<unsigned long long>(high & 0xffff),
                static_cast<unsigned long long>(low >> 48), static_cast<unsigned long long>(low & 0xffffffffffffULL));
  return text;
}

nlohmann::json* DeviceStore::findLocked(const std::string& userId, const std::string& deviceId) {
  auto it = devices_.find(userId);
  if (it == devices_.end()) return nullptr;
  for (auto& device : it->second) {
    if (hasId(device, deviceId)) return &device;
  }
  return nullptr;
}

}  // namespace klaxo::devserver
