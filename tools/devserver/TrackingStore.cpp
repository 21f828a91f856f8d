/*
 * Holds tracking events and a bounded log of the activities posted to them, all in memory. Admin
 * calls create an event, switch its mode or end it; a device's post finds the event, lets
 * answerFor choose the answer, then logs the document with the status given. An ended event stays
 * in events_, so later posts still get its chosen status. Methods that touch this state take
 * mutex_, while answerFor and the helpers ending in Locked rely on their caller holding it.
 */
#include "TrackingStore.h"

#include <chrono>
#include <cstdio>

namespace klaxo::devserver {
namespace {

using nlohmann::json;

std::int64_t millisecondsSince1970() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

// A status other than 400 gets the 404 body, so endStatus should be one of these two, as endEvent
// ensures.
json endedBody(int status) {
  if (status == 400) {
    return {{"status", 400},
            {"error", "tracking_event_ended"},
            {"reason", json::array({{{"field", "trackingEventId"}, {"type", "tracking-event-terminated"}}})}};
  }
  return {{"status", 404}, {"error", "not_found"}};
}

}  // namespace

const char* TrackingStore::name(TrackingMode mode) {
  return mode == TrackingMode::PermissionDenied ? "permission-denied" : "acknowledge";
}

std::optional<TrackingMode> TrackingStore::parseMode(const std::string& text) {
  if (text == "acknowledge") return TrackingMode::Acknowledge;
  if (text == "permission-denied") return TrackingMode::PermissionDenied;
  return std::nullopt;
}

std::optional<json> TrackingStore::create(const std::optional<std::string>& id, TrackingMode mode) {
  std::lock_guard lock(mutex_);
  // A full store refuses before an id is made, even when the given id already exists.
  if (events_.size() >= kMaxEvents) return std::nullopt;
  const std::string eventId = id ? *id : newIdLocked();
  Event event;
  event.mode = mode;
  // emplace leaves an existing event untouched and reports false. Only a given id can collide,
  // since newIdLocked skips those in use.
  if (!events_.emplace(eventId, std::move(event)).second) return std::nullopt;
  return describeLocked(eventId);
}

std::optional<json> TrackingStore::end(const std::string& id, int endStatus) {
  std::lock_guard lock(mutex_);
  auto it = events_.find(id);
  if (it == events_.end()) return std::nullopt;
  // The mode and devices are kept. Ending an event again just replaces its status, say 404 by 400.
  it->second.ended = true;
  it->second.endStatus = endStatus;
  return describeLocked(id);
}

std::optional<json> TrackingStore::setMode(const std::string& id, TrackingMode mode) {
  std::lock_guard lock(mutex_);
  auto it = events_.find(id);
  if (it == events_.end()) return std::nullopt;
  // On an ended event the mode is stored and shown, but answerFor looks at ended first, so the
  // answers stay the same.
  it->second.mode = mode;
  return describeLocked(id);
}

std::optional<TrackingAnswer> TrackingStore::post(const std::string& eventId, const std::string& userId,
                                                  const std::string& deviceKey, const json& document) {
  std::lock_guard lock(mutex_);
  auto it = events_.find(eventId);
  if (it == events_.end()) return std::nullopt;
  auto answer = answerFor(eventId, it->second, deviceKey, document);
  // Posts to ended or denied events are counted and logged too; those to an unknown event are not.
  ++it->second.activityCount;
  // Making room first keeps the log within kMaxActivities. activityCount does not shrink with it,
  // so it can exceed the entries still listed.
  if (activities_.size() >= kMaxActivities) activities_.pop_front();
  activities_.push_back({{"sequence", nextSequence_++},
                         {"eventId", eventId},
                         {"userId", userId},
                         {"document", document},
                         {"status", answer.status},
                         {"receivedAt", millisecondsSince1970()}});
  return answer;
}

// An ended event answers as ended whatever its mode; a denied one does not
// count as the device's first acknowledgement.
TrackingAnswer TrackingStore::answerFor(const std::string& eventId, Event& event, const std::string& deviceKey,
                                        const json& document) {
  if (event.ended) return {event.endStatus, endedBody(event.endStatus)};
  if (event.mode == TrackingMode::PermissionDenied) {
    return {200, {{"trackingEventId", eventId}, {"state", "permission-denied"}}};
  }
  // insert reports true only for a new key: a device's first acknowledged post gets 201, its next
  // 200. If it was denied before the mode changed, it still gets 201 afterwards.
  const bool first = event.devices.insert(deviceKey).second;
  // at() throws when "state" is missing, so the document must have been checked, as readDocument
  // does.
  return {first ? 201 : 200, {{"trackingEventId", eventId}, {"state", document.at("state")}}};
}

json TrackingStore::events() const {
  std::lock_guard lock(mutex_);
  json list = json::array();
  for (const auto& entry : events_) list.push_back(describeLocked(entry.first));
  return list;
}

json TrackingStore::activities(const std::optional<std::string>& eventId) const {
  std::lock_guard lock(mutex_);
  json list = json::array();
  for (const auto& activity : activities_) {
    if (!eventId || activity["eventId"] == *eventId) list.push_back(activity);
  }
  return list;
}

std::size_t TrackingStore::clear() {
  std::lock_guard lock(mutex_);
  const auto count = events_.size();
  // nextSequence_ is not reset, so numbering continues across a clear.
  events_.clear();
  activities_.clear();
  return count;
}

// Events keep their activityCount and devices, so a device already known still gets 200 rather
// than 201.
void TrackingStore::clearActivities() {
  std::lock_guard lock(mutex_);
  activities_.clear();
}

json TrackingStore::describeLocked(const std::string& id) const {
  // at() throws for an unknown id; callers pass one they have just found or inserted.
  const auto& event = events_.at(id);
  return {{"id", id},
          {"state", event.ended ? "ended" : "open"},
          {"endStatus", event.ended ? json(event.endStatus) : json(nullptr)},
          {"mode", name(event.mode)},
          {"devices", event.devices},
          {"activityCount", event.activityCount}};
}

// A random (version 4) UUID in lowercase, the form the server's ids take.
std::string TrackingStore::newIdLocked() {
  for (;;) {
    // Sets the version digit to 4: low bits 0xabcd become 0x4bcd. The next line forces the top two
    // bits to 10, so that group starts with 8, 9, a or b.
    const std::uint64_t high = (random_() & 0xffffffffffff0fffULL) | 0x0000000000004000ULL;
    const std::uint64_t low = (random_() & 0x3fffffffffffffffULL) | 0x8000000000000000ULL;
    // Room for 32 hex digits, 4 hyphens and the terminating zero.
    char text[37];
    std::snprintf(text, sizeof text, "%08llx-%04llx-%04llx-%04llx-%012llx", static_cast<unsigned long long>(high >> 32),
                  static_cast<unsigned long long>((high >> 16) & 0xffff),
                  static_cast<unsigned long long>(high & 0xffff), static_cast<unsigned long long>(low >> 48),
                  static_cast<unsigned long long>(low & 0xffffffffffffULL));
    if (!events_.contains(text)) return text;
  }
}

}  // namespace klaxo::devserver
