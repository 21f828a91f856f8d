#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace klaxo {

using OptionalText = std::optional<std::string>;

// The core's small persistent values, kept in the installed Env's user
// defaults under fixed keys (the script's settings module sees the same
// domain). Every call reads or writes the store at that moment.
// Single reads and writes are safe from any thread; the read-modify-write of
// the tracked-event list is not locked: callers serialise it.
class AppPreferences {
 public:
  AppPreferences() = delete;

  // Never absent or empty: the built-in default is stored on first read.
  static std::string apiUrl();
  static void setApiUrl(const OptionalText& url);

  static OptionalText userId();
  static void setUserId(const OptionalText& value);
  static void setUserName(const OptionalText& value);
  static void setUserEmail(const OptionalText& value);
  static OptionalText userDeviceId();
  static void setUserDeviceId(const OptionalText& value);
  static OptionalText deviceToken();
  static void setDeviceToken(const OptionalText& value);
  static OptionalText currentAoIs();
  static void setCurrentAoIs(const OptionalText& value);
  static OptionalText lastReportedAoIs();
  static void setLastReportedAoIs(const OptionalText& value);
  static OptionalText panicButtonData();
  static void setPanicButtonData(const OptionalText& value);

  static bool firstLocationAccessAttempt();
  static void setFirstLocationAccessAttempt(bool value);
  static bool locationServicesRequested();
  static void setLocationServicesRequested(bool value);
  static bool isDevelopmentModeEnabled();
  static void setDevelopmentModeEnabled(bool value);
  static void setOstra(bool value);
  // False first removes "DomainsId".
  static void setDomainsEnabled(bool value);

  // True for none or a text of only spaces and tabs (line breaks count).
  static bool isEmpty(const OptionalText& text);
  static bool locationServicesNeeded();
  static bool trackingServicesNeeded();

  static std::vector<std::string> trackingEventIds();
  // Joins the ids with ",", skipping any id already contained in the text
  // built so far; an empty list removes the key. Saves at once.
  static void setTrackingEventIds(const std::optional<std::vector<std::string>>& ids);
  static void addTrackingEventId(const std::string& id);
  static void removeTrackingEventId(const std::string& id);

  // Removes the signed-in user's keys; does not save by itself.
  static void clearPreferences();
  static void savePreferences();

  // Whether a session document enables a feature: the "features" list wins
  // when it has elements, otherwise the boolean under sessionName.
  static bool isFeatureEnabled(const nlohmann::json& session, const OptionalText& sessionName,
                               const OptionalText& featureName);
  // Stores the user and feature values of a session document. False (nothing
  // stored) without a user id, name or e-mail; throws SessionFormatError when
  // a value has the wrong type.
  static bool loadFromSessionJSON(const nlohmann::json& session);

  // A blank text is the empty list; otherwise split at every "," untrimmed.
  static std::vector<std::string> splitIdentifierList(const OptionalText& text);
};

class SessionFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Preference keys.
namespace PreferenceKey {
inline constexpr const char* ApiUrl = "API_URL";
inline constexpr const char* UserId = "UserID";
inline constexpr const char* UserName = "UserName";
inline constexpr const char* UserEmail = "UserEmail";
inline constexpr const char* CanCompose = "CanCompose";
inline constexpr const char* CanComposeScenarios = "CanComposeScenarios";
inline constexpr const char* UserDeviceId = "UserDeviceId";
inline constexpr const char* DeviceToken = "DeviceToken";
inline constexpr const char* CurrentAoIs = "CurrentAoIs";
inline constexpr const char* LastReportedAoIs = "LastReportedAoIs";
inline constexpr const char* FirstLocationAccessAttempt = "FirstLocationAccessAttempt";
inline constexpr const char* LocationServicesRequested = "LocationServicesRequested";
inline constexpr const char* IsDomainsEnabled = "IsDomainsEnabled";
inline constexpr const char* IsOstra = "IsOstra";
inline constexpr const char* TrackingEventIds = "TrackingEventIds";
inline constexpr const char* DomainsId = "DomainsId";
inline constexpr const char* DevelopmentMode = "DevelopmentMode";
inline constexpr const char* PanicButtonData = "PanicButtonData";
}  // namespace PreferenceKey

}  // namespace klaxo
