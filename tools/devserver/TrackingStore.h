#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <string>

namespace klaxo::devserver {

// How an open event answers a well-formed activity: acknowledged (201 for
// a device's first activity, 200 afterwards, echoing the posted state) or
// 200 with the state "permission-denied".
enum class TrackingMode { Acknowledge, PermissionDenied };

// The answer the activity route sends.
struct TrackingAnswer {
  int status = 200;
  nlohmann::json body;
};

// The tracking events the admin interface created, their life (open, then
// ended with 404 or 400) and every well-formed activity posted to them.
// Thread safety: every method may be called from any thread.
class TrackingStore {
 public:
  // At most this many events, and this many activities kept (the oldest
  // are forgotten first).
  static constexpr std::size_t kMaxEvents = 100000;
  static constexpr std::size_t kMaxActivities = 100000;

  // The new event (a made-up id when none is given); none when the id is
  // taken or the store is full.
  std::optional<nlohmann::json> create(const std::optional<std::string>& id, TrackingMode mode);
  // Ends an event: later activities answer endStatus (404 or 400). Ending
  // again changes the status. None for an unknown event.
  std::optional<nlohmann::json> end(const std::string& id, int endStatus);
  std::optional<nlohmann::json> setMode(const std::string& id, TrackingMode mode);

  // Records a well-formed activity of deviceKey on an event and tells the
  // answer; none when the event is unknown (nothing recorded).
  std::optional<TrackingAnswer> post(const std::string& eventId, const std::string& userId,
                                     const std::string& deviceKey, const nlohmann::json& document);

  // Every event: {id, state: "open"|"ended", endStatus, mode, devices, activityCount}.
  nlohmann::json events() const;
  // Every kept activity, oldest first, of one event when given:
  // {sequence, eventId, userId, document, status, receivedAt}.
  nlohmann::json activities(const std::optional<std::string>& eventId) const;
  // Forgets events and activities; returns how many events there were.
  std::size_t clear();
  void clearActivities();

  static const char* name(TrackingMode mode);
  static std::optional<TrackingMode> parseMode(const std::string& text);

 private:
  struct Event {
    bool ended = false;
    int endStatus = 404;
    TrackingMode mode = TrackingMode::Acknowledge;
    std::set<std::string> devices;
    std::size_t activityCount = 0;
  };

  static TrackingAnswer answerFor(const std::string& eventId, Event& event, const std::string& deviceKey,
                                  const nlohmann::json& document);
  nlohmann::json describeLocked(const std::string& id) const;
  std::string newIdLocked();

  mutable std::mutex mutex_;
  std::map<std::string, Event> events_;
  std::deque<nlohmann::json> activities_;
  std::uint64_t nextSequence_ = 1;
  std::mt19937_64 random_{std::random_device{}()};
};

}  // namespace klaxo::devserver
