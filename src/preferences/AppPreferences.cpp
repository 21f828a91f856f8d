/*
 * Maps typed getters and setters onto fixed keys in the user-defaults store, with private helpers
 * deciding how absent, null and oddly typed values are read. Nothing is cached, so a value changed
 * by another writer is seen on the next read. The tracked event ids live in one comma-joined text,
 * and adding or removing an id reads, edits and rewrites the whole list. Changing that list or
 * loading a session synchronizes the store; the plain value setters leave that to savePreferences.
 */
#include "preferences/AppPreferences.h"

#include <algorithm>
#include <cctype>

#include "base/JsonReaders.h"
#include "base/Text.h"
#include "platform/Env.h"

namespace klaxo {
namespace {

// The session's text under key: none when absent or null; a present value
// that is not text is a format error.
OptionalText sessionText(const nlohmann::json& session, const char* key) {
  auto found = session.find(key);
  if (found == session.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) throw SessionFormatError(std::string("session \"") + key + "\" is not a text");
  return found->get<std::string>();
}

}  // namespace

// Only the addresses are kept, so copies of this object work on the same store.
AppPreferences::AppPreferences(platform::UserDefaults& defaults, const platform::BuildSettings& settings)
    : defaults_(&defaults), settings_(&settings) {}

// The user defaults are dereferenced here, so env must already hold them.
AppPreferences::AppPreferences(platform::Env& env) : AppPreferences(*env.userDefaults, env.settings) {}

AppPreferences AppPreferences::installed() { return AppPreferences(platform::Env::current()); }

// A text value as stored; a value of another type (written by the script)
// comes back as its JSON text rather than being dropped.
OptionalText AppPreferences::readText(const char* key) const {
  auto value = defaults_->object(key);
  if (!value || value->is_null()) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  // A stored 42 reads as "42" and true as "true". Writing such a result back through writeText
  // changes the stored type to text.
  return value->dump();
}

void AppPreferences::writeText(const char* key, const OptionalText& value) {
  // Only none removes the key; an empty text is stored, so the two stay distinct on the next read.
  if (value) {
    defaults_->set(key, *value);
  } else {
    defaults_->remove(key);
  }
}

bool AppPreferences::readFlag(const char* key) const {
  auto value = defaults_->object(key);
  // An absent key and a value that json::flag cannot read both give false, so callers cannot tell
  // unset from off.
  return value && json::flag(*value).value_or(false);
}

std::string AppPreferences::apiUrl() {
  auto url = readText(PreferenceKey::ApiUrl);
  // An empty stored text counts as absent. Once the default has been written it is an ordinary
  // stored value, so a different built-in default later on does not replace it.
  if (!url || url->empty()) {
    setApiUrl(std::nullopt);
    return settings_->defaultApiUrl();
  }
  return *url;
}

void AppPreferences::setApiUrl(const OptionalText& url) {
  // Clearing the URL writes the default instead of removing the key, so other readers of the store
  // find a usable value too.
  if (!url || url->empty()) {
    defaults_->set(PreferenceKey::ApiUrl, settings_->defaultApiUrl());
  } else {
    defaults_->set(PreferenceKey::ApiUrl, *url);
  }
}

OptionalText AppPreferences::userId() const { return readText(PreferenceKey::UserId); }
void AppPreferences::setUserId(const OptionalText& value) { writeText(PreferenceKey::UserId, value); }
void AppPreferences::setUserName(const OptionalText& value) { writeText(PreferenceKey::UserName, value); }
void AppPreferences::setUserEmail(const OptionalText& value) { writeText(PreferenceKey::UserEmail, value); }
OptionalText AppPreferences::userDeviceId() const { return readText(PreferenceKey::UserDeviceId); }
void AppPreferences::setUserDeviceId(const OptionalText& value) { writeText(PreferenceKey::UserDeviceId, value); }
OptionalText AppPreferences::deviceToken() const { return readText(PreferenceKey::DeviceToken); }
void AppPreferences::setDeviceToken(const OptionalText& value) { writeText(PreferenceKey::DeviceToken, value); }
OptionalText AppPreferences::currentAoIs() const { return readText(PreferenceKey::CurrentAoIs); }
void AppPreferences::setCurrentAoIs(const OptionalText& value) { writeText(PreferenceKey::CurrentAoIs, value); }
OptionalText AppPreferences::lastReportedAoIs() const { return readText(PreferenceKey::LastReportedAoIs); }
void AppPreferences::setLastReportedAoIs(const OptionalText& value) {
  writeText(PreferenceKey::LastReportedAoIs, value);
}
OptionalText AppPreferences::panicButtonData() const { return readText(PreferenceKey::PanicButtonData); }
void AppPreferences::setPanicButtonData(const OptionalText& value) { writeText(PreferenceKey::PanicButtonData, value); }

bool AppPreferences::firstLocationAccessAttempt() const { return readFlag(PreferenceKey::FirstLocationAccessAttempt); }
void AppPreferences::setFirstLocationAccessAttempt(bool value) {
  defaults_->set(PreferenceKey::FirstLocationAccessAttempt, value);
}
bool AppPreferences::locationServicesRequested() const { return readFlag(PreferenceKey::LocationServicesRequested); }
void AppPreferences::setLocationServicesRequested(bool value) {
  defaults_->set(PreferenceKey::LocationServicesRequested, value);
}
bool AppPreferences::isDevelopmentModeEnabled() const { return readFlag(PreferenceKey::DevelopmentMode); }
void AppPreferences::setDevelopmentModeEnabled(bool value) { defaults_->set(PreferenceKey::DevelopmentMode, value); }
void AppPreferences::setOstra(bool value) { defaults_->set(PreferenceKey::IsOstra, value); }

void AppPreferences::setDomainsEnabled(bool value) {
  if (!value) defaults_->remove(PreferenceKey::DomainsId);
  defaults_->set(PreferenceKey::IsDomainsEnabled, value);
}

bool AppPreferences::isEmpty(const OptionalText& text) { return !text || text::containsOnly(*text, " \t"); }

bool AppPreferences::locationServicesNeeded() const {
  // A non-blank text here is enough by itself; the tracked events are read only when it is blank.
  if (!isEmpty(currentAoIs())) return true;
  return trackingServicesNeeded();
}

bool AppPreferences::trackingServicesNeeded() const { return !trackingEventIds().empty(); }

std::vector<std::string> AppPreferences::splitIdentifierList(const OptionalText& text) {
  if (isEmpty(text)) return {};
  // Pieces keep their spaces: "12, 7" gives "12" and " 7", and removing "7" would not match the
  // second.
  return text::split(*text, ',');
}

std::vector<std::string> AppPreferences::trackingEventIds() const {
  return splitIdentifierList(readText(PreferenceKey::TrackingEventIds));
}

void AppPreferences::setTrackingEventIds(const std::optional<std::vector<std::string>>& ids) {
  // Removing the last tracked id ends up here, so an empty list is stored as a missing key and not
  // as an empty text.
  if (!ids || ids->empty()) {
    defaults_->remove(PreferenceKey::TrackingEventIds);
  } else {
    // Containment in the joined text, not equality with an element: "1" is
    // skipped after "12". Stored lists rely on this.
    std::string joined = ids->front();
    // Order matters: "12", "1", "3" are joined as "12,3", while "1", "12", "3" give "1,12,3". An
    // empty id is found in any text, so it is skipped unless it comes first.
    for (auto id = ids->begin() + 1; id != ids->end(); ++id) {
      if (joined.find(*id) == std::string::npos) joined += "," + *id;
    }
    defaults_->set(PreferenceKey::TrackingEventIds, joined);
  }
  savePreferences();
}

void AppPreferences::addTrackingEventId(const std::string& id) {
  if (isEmpty(id)) return;
  auto ids = trackingEventIds();
  // An id already in the list is appended here and dropped again by the join. An id holding a
  // comma does not stay whole: "3,4" reads back as two ids.
  ids.push_back(id);
  setTrackingEventIds(ids);
}

void AppPreferences::removeTrackingEventId(const std::string& id) {
  if (isEmpty(id)) return;
  auto ids = trackingEventIds();
  // Removal compares whole elements, unlike the join, so removing "1" leaves "12" alone. The list
  // is rewritten and saved even when nothing matched.
  std::erase(ids, id);
  setTrackingEventIds(ids);
}

void AppPreferences::clearPreferences() {
  // The API URL, device token, first-location-attempt flag, development mode and panic button data
  // are not listed and so survive. A new key tied to the user has to be added here to be cleared.
  for (const char* key :
       {PreferenceKey::UserId, PreferenceKey::UserDeviceId, PreferenceKey::UserName, PreferenceKey::UserEmail,
        PreferenceKey::CanCompose, PreferenceKey::CurrentAoIs, PreferenceKey::LastReportedAoIs,
        PreferenceKey::LocationServicesRequested, PreferenceKey::IsDomainsEnabled, PreferenceKey::IsOstra,
        PreferenceKey::TrackingEventIds, PreferenceKey::DomainsId, PreferenceKey::CanComposeScenarios}) {
    defaults_->remove(key);
  }
}

void AppPreferences::savePreferences() { defaults_->synchronize(); }

bool AppPreferences::isFeatureEnabled(const nlohmann::json& session, const OptionalText& sessionName,
                                      const OptionalText& featureName) {
  if (!session.is_object() || session.empty()) return false;
  auto features = session.find("features");
  // A "features" value that is not a list is treated as no list.
  bool hasFeatureList = features != session.end() && features->is_array() && !features->empty();
  // With a filled list its answer is final: for "features" holding only "ostra", the domains
  // feature is off even if "isDomainsEnabled" is true. Elements that are not text never match.
  if (featureName && hasFeatureList) {
    return std::any_of(features->begin(), features->end(),
                       [&](const nlohmann::json& name) { return name.is_string() && name == *featureName; });
  }
  // Reached when the list is missing or empty, or when no feature name was given.
  if (sessionName) {
    auto flag = session.find(*sessionName);
    return flag != session.end() && json::flag(*flag).value_or(false);
  }
  return false;
}

bool AppPreferences::loadFromSessionJSON(const nlohmann::json& session) {
  if (!session.is_object()) return false;
  auto user = sessionText(session, "userId");
  auto name = sessionText(session, "name");
  auto email = sessionText(session, "email");
  // This test precedes the first write, so a session turned down here leaves the previous user in
  // place. Empty text counts as missing, but a text of spaces passes.
  if (!user || user->empty() || !name || name->empty() || !email || email->empty()) return false;

  bool ostra = isFeatureEnabled(session, std::string("isOstra"), std::string("ostra"));
  bool domains = isFeatureEnabled(session, std::string("isDomainsEnabled"), std::string("domains"));
  setUserId(user);
  setUserName(name);
  setUserEmail(email);
  setOstra(ostra);

  // Only the presence of a non-null id matters, whatever its type. If it or the domains feature is
  // lacking, the setDomainsEnabled call below gets false and removes a stored "DomainsId" as well.
  bool hasDomainId = false;
  if (auto domain = session.find("domain"); domain != session.end() && !domain->is_null()) {
    if (!domain->is_object()) throw SessionFormatError("session \"domain\" is not an object");
    auto id = domain->find("id");
    hasDomainId = id != domain->end() && !id->is_null();
  }
  // The domain id itself is not stored; an existing "DomainsId" stays.
  setDomainsEnabled(domains && hasDomainId);
  savePreferences();
  return true;
}

}  // namespace klaxo
