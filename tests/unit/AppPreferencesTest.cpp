/*
 * Checks how the typed preferences map to the raw keys in the user defaults. Tests either write
 * through AppPreferences and look at the raw value, or plant a raw value as the script would and
 * read it back through the typed getter. Both sides share the defaults of the fixture's fake
 * environment. Reading can itself write, as with the API address, so the order of checks matters.
 */
#include <gtest/gtest.h>

#include "env/FakeEnv.h"
#include "preferences/AppPreferences.h"

namespace klaxo {
namespace {

using Ids = std::vector<std::string>;

// GoogleTest makes a new fixture for each test, and with it a new environment, so stored values do
// not carry over.
class AppPreferencesTest : public ::testing::Test {
 protected:
  platform::fake::FakeEnv fake;
  // Empty when the key is absent. A stored false still gives a filled optional, so
  // EXPECT_FALSE(stored(key)) tests for absence and not for the flag's value.
  std::optional<nlohmann::json> stored(const char* key) { return fake.defaults().object(key); }
};

TEST_F(AppPreferencesTest, FreshInstallationReadsAndWritesBackTheBuiltInDefault) {
  // Has to come before the getter, which stores the default as it reads.
  EXPECT_FALSE(stored("API_URL"));
  EXPECT_EQ(AppPreferences::installed().apiUrl(), "https://api.klaxo.test/api");
  EXPECT_EQ(stored("API_URL"), nlohmann::json("https://api.klaxo.test/api"));
}

TEST_F(AppPreferencesTest, ApiUrlSettingAndReading) {
  struct Case {
    std::optional<std::string> set;
    std::string expected;
  };
  // None and an empty text both fall back to the default. Two spaces are kept as they are,
  // although isEmpty would call them empty, and a trailing slash is not removed.
  const Case cases[] = {
      {"", "https://api.klaxo.test/api"},
      {std::nullopt, "https://api.klaxo.test/api"},
      {"  ", "  "},
      {"https://acme.example/api/", "https://acme.example/api/"},
  };
  for (const auto& c : cases) {
    AppPreferences::installed().setApiUrl(c.set);
    // Looks at the raw value before calling the getter, which would repair an empty text and so
    // hide a setter that had stored one.
    EXPECT_EQ(stored("API_URL"), nlohmann::json(c.expected));
    EXPECT_EQ(AppPreferences::installed().apiUrl(), c.expected);
  }
  // An empty text written by the script is repaired on read.
  fake.defaults().set("API_URL", "");
  EXPECT_EQ(AppPreferences::installed().apiUrl(), "https://api.klaxo.test/api");
  EXPECT_EQ(stored("API_URL"), nlohmann::json("https://api.klaxo.test/api"));
}

TEST_F(AppPreferencesTest, TextSetterWithNoneRemovesTheKey) {
  AppPreferences::installed().setUserId(std::string("u1"));
  EXPECT_EQ(AppPreferences::installed().userId(), "u1");
  AppPreferences::installed().setUserId(std::nullopt);
  EXPECT_FALSE(stored("UserID"));
  EXPECT_FALSE(AppPreferences::installed().userId());
}

TEST_F(AppPreferencesTest, FlagsReadFalseWhenAbsentAndFollowWhatTheScriptStored) {
  EXPECT_FALSE(AppPreferences::installed().isDevelopmentModeEnabled());
  AppPreferences::installed().setDevelopmentModeEnabled(true);
  EXPECT_EQ(stored("DevelopmentMode"), nlohmann::json(true));
  EXPECT_TRUE(AppPreferences::installed().isDevelopmentModeEnabled());
  // Flags stored as a number or a text are read too: 0 is false and "YES" is true.
  fake.defaults().set("DevelopmentMode", 0);
  EXPECT_FALSE(AppPreferences::installed().isDevelopmentModeEnabled());
  fake.defaults().set("DevelopmentMode", "YES");
  EXPECT_TRUE(AppPreferences::installed().isDevelopmentModeEnabled());
  // Read as the bridge reads a flag: a leading whole number, so "0.5" is false.
  fake.defaults().set("DevelopmentMode", "0.5");
  EXPECT_FALSE(AppPreferences::installed().isDevelopmentModeEnabled());
}

TEST_F(AppPreferencesTest, WritingTheTrackedEventList) {
  struct Case {
    Ids ids;
    std::optional<std::string> stored;
  };
  // With {"12", "1"} the joined text is "12" when "1" arrives; it already contains "1", so "1" is
  // dropped. With {"1", "12"} the text "1" does not contain "12", so both stay. An empty list
  // removes the key.
  const Case cases[] = {
      {{"a", "b", "a"}, "a,b"}, {{"12", "1"}, "12"},  // containment in the joined text, not element equality
      {{"1", "12"}, "1,12"},    {{"x"}, "x"},        {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    AppPreferences::installed().setTrackingEventIds(c.ids);
    auto value = stored("TrackingEventIds");
    if (c.stored) {
      EXPECT_EQ(value, nlohmann::json(*c.stored));
    } else {
      EXPECT_FALSE(value);
      EXPECT_TRUE(AppPreferences::installed().trackingEventIds().empty());
      EXPECT_FALSE(AppPreferences::installed().trackingServicesNeeded());
    }
  }
}

TEST_F(AppPreferencesTest, ReadingTheTrackedEventListSplitsWithoutTrimming) {
  fake.defaults().set("TrackingEventIds", " a, b,,c");
  // Spaces stay part of the ids, and the two adjacent commas give an empty entry, so there are
  // four. A text of only spaces and tabs gives no entries rather than one blank one.
  EXPECT_EQ(AppPreferences::installed().trackingEventIds(), (Ids{" a", " b", "", "c"}));
  fake.defaults().set("TrackingEventIds", " \t ");
  EXPECT_TRUE(AppPreferences::installed().trackingEventIds().empty());
}

TEST_F(AppPreferencesTest, AddingAndRemovingTrackedEvents) {
  AppPreferences::installed().addTrackingEventId("   ");
  EXPECT_FALSE(stored("TrackingEventIds"));
  AppPreferences::installed().addTrackingEventId("e1");
  AppPreferences::installed().addTrackingEventId("e2");
  // Adding an id that is already listed changes neither the list nor its order.
  AppPreferences::installed().addTrackingEventId("e1");
  EXPECT_EQ(AppPreferences::installed().trackingEventIds(), (Ids{"e1", "e2"}));
  AppPreferences::installed().removeTrackingEventId("e1");
  EXPECT_EQ(AppPreferences::installed().trackingEventIds(), Ids{"e2"});
  AppPreferences::installed().removeTrackingEventId("e2");
  // Removing the last id removes the key instead of leaving an empty text.
  EXPECT_FALSE(stored("TrackingEventIds"));
}

TEST_F(AppPreferencesTest, IsEmptyTrimsOnlySpacesAndTabs) {
  EXPECT_TRUE(AppPreferences::isEmpty(std::nullopt));
  EXPECT_TRUE(AppPreferences::isEmpty(std::string("")));
  EXPECT_TRUE(AppPreferences::isEmpty(std::string(" \t ")));
  // A line break is not trimmed, so it counts as content.
  EXPECT_FALSE(AppPreferences::isEmpty(std::string("\n")));
  EXPECT_FALSE(AppPreferences::isEmpty(std::string(" x ")));
}

TEST_F(AppPreferencesTest, LocationServicesNeededByAreasOrTrackedEvents) {
  struct Case {
    std::optional<std::string> currentAoIs;
    Ids tracked;
    bool needed;
  };
  // Either reason is enough. A blank area text counts as no areas, so the last row is true because
  // of "e1" alone.
  const Case cases[] = {
      {"x", {}, true},
      {" ", {}, false},
      {std::nullopt, {}, false},
      {" ", {"e1"}, true},
  };
  for (const auto& c : cases) {
    // Both values are set in each round, so nothing is left over from the row before.
    AppPreferences::installed().setCurrentAoIs(c.currentAoIs);
    AppPreferences::installed().setTrackingEventIds(c.tracked);
    EXPECT_EQ(AppPreferences::installed().locationServicesNeeded(), c.needed) << c.currentAoIs.value_or("(none)");
  }
}

TEST_F(AppPreferencesTest, ClearingKeepsTheDeviceWideValues) {
  // Each text names its own key, so a value that ended up under another key would be noticed
  // below.
  for (const char* key : {"UserID", "UserDeviceId", "UserName", "UserEmail", "CurrentAoIs", "LastReportedAoIs",
                          "TrackingEventIds", "DomainsId", "DeviceToken", "PanicButtonData"}) {
    fake.defaults().set(key, std::string("value of ") + key);
  }
  for (const char* key : {"CanCompose", "CanComposeScenarios", "LocationServicesRequested", "IsDomainsEnabled",
                          "IsOstra", "FirstLocationAccessAttempt", "DevelopmentMode", "AutoRead"}) {
    fake.defaults().set(key, true);
  }
  AppPreferences::installed().setApiUrl(std::string("https://acme.example/api"));
  AppPreferences::installed().clearPreferences();

  EXPECT_FALSE(AppPreferences::installed().userId());
  // Kept in a variable because items() only refers to the object and would dangle on a temporary.
  auto remaining = fake.defaults().dictionary();
  std::vector<std::string> keys;
  for (const auto& [key, value] : remaining.items()) keys.push_back(key);
  // Of the 19 keys stored, these six survive. The order is alphabetical, as the library iterates
  // over an object's keys. The match is exact, so a key that is newly kept or newly cleared has to
  // be reflected here.
  EXPECT_EQ(keys, (Ids{"API_URL", "AutoRead", "DevelopmentMode", "DeviceToken", "FirstLocationAccessAttempt",
                       "PanicButtonData"}));
  EXPECT_EQ(AppPreferences::installed().apiUrl(), "https://acme.example/api");
  EXPECT_EQ(AppPreferences::installed().deviceToken(), "value of DeviceToken");
  EXPECT_EQ(AppPreferences::installed().panicButtonData(), "value of PanicButtonData");
}

TEST_F(AppPreferencesTest, DisablingDomainsRemovesTheDomainId) {
  fake.defaults().set("DomainsId", "d1");
  AppPreferences::installed().setDomainsEnabled(true);
  EXPECT_EQ(stored("DomainsId"), nlohmann::json("d1"));
  AppPreferences::installed().setDomainsEnabled(false);
  EXPECT_FALSE(stored("DomainsId"));
  // The flag is stored as false, not removed.
  EXPECT_EQ(stored("IsDomainsEnabled"), nlohmann::json(false));
}

TEST_F(AppPreferencesTest, TextGetterReturnsAValueOfAnotherTypeAsItsJsonText) {
  // Stored as a number; the text getter returns "42" instead of treating the value as missing.
  fake.defaults().set("UserDeviceId", 42);
  EXPECT_EQ(AppPreferences::installed().userDeviceId(), "42");
}

}  // namespace
}  // namespace klaxo
