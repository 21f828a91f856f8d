#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace klaxo::platform {
class Env;
class UserDefaults;
struct BuildSettings;
}  // namespace klaxo::platform

namespace klaxo {

using OptionalText = std::optional<std::string>;

// The core's small persistent values, kept in a user-defaults domain under
// fixed keys (the script's settings module sees the same domain). Every call
// reads or writes the store at that moment. A small value over the domain and
// the build settings (for the default API URL), which must outlive it.
// Single reads and writes are safe from any thread; the read-modify-write of
// the tracked-event list is not locked: callers serialise it.
class AppPreferences {
 public:
  AppPreferences(platform::UserDefaults& defaults, const platform::BuildSettings& settings);
  // The preferences of env's user defaults and build settings.
  explicit AppPreferences(platform::Env& env);
  // The preferences of the installed Env: for the script host's entry points,
  // which it makes without arguments, and the host's one-shot commands.
  static AppPreferences installed();

  // Never absent or empty: the built-in default is stored on first read.
  std::string apiUrl();
  void setApiUrl(const OptionalText& url);

  OptionalText userId() const;
  void setUserId(const OptionalText& value);
  void setUserName(const OptionalText& value);
  void setUserEmail(const OptionalText& value);
  OptionalText userDeviceId() const;
  void setUserDeviceId(const OptionalText& value);
  OptionalText deviceToken() const;
  void setDeviceToken(const OptionalText& value);
  OptionalText currentAoIs() const;
  void setCurrentAoIs(const OptionalText& value);
  OptionalText lastReportedAoIs() const;
  void setLastReportedAoIs(const OptionalText& value);
  OptionalText panicButtonData() const;
  void setPanicButtonData(const OptionalText& value);

  bool firstLocationAccessAttempt() const;
  void setFirstLocationAccessAttempt(bool value);
  bool locationServicesRequested() const;
  void setLocationServicesRequested(bool value);
  bool isDevelopmentModeEnabled() const;
  void setDevelopmentModeEnabled(bool value);
  void setOstra(bool value);
  // False first removes "DomainsId".
  void setDomainsEnabled(bool value);

  // True for none or a text of only spaces and tabs (line breaks count).
  static bool isEmpty(const OptionalText& text);
  bool locationServicesNeeded() const;
  bool trackingServicesNeeded() const;

  std::vector<std::string> trackingEventIds() const;
  // Joins the ids with ",", skipping any id already contained in the text
  // built so far; an empty list removes the key. Saves at once.
  void setTrackingEventIds(const std::optional<std::vector<std::string>>& ids);
  void addTrackingEventId(const std::string& id);
  void removeTrackingEventId(const std::string& id);

  // Removes the signed-in user's keys; does not save by itself.
  void clearPreferences();
  void savePreferences();

  // Whether a session document enables a feature: the "features" list wins
  // when it has elements, otherwise the boolean under sessionName.
  static bool isFeatureEnabled(const nlohmann::json& session, const OptionalText& sessionName,
                               const OptionalText& featureName);
  // Stores the user and feature values of a session document. False (nothing
  // stored) without a user id, name or e-mail; throws SessionFormatError when
  // a value has the wrong type.
  bool loadFromSessionJSON(const nlohmann::json& session);

  // A blank text is the empty list; otherwise split at every "," untrimmed.
  static std::vector<std::string> splitIdentifierList(const OptionalText& text);

 private:
  OptionalText readText(const char* key) const;
  void writeText(const char* key, const OptionalText& value);
  bool readFlag(const char* key) const;

  platform::UserDefaults* defaults_;
  const platform::BuildSettings* settings_;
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
