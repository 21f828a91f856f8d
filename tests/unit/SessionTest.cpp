/*
 * Checks how a session document becomes stored preferences. A feature rule reads either the
 * feature list or the older style of boolean flags, and loading writes the user values first and
 * the domain values after them. Missing or empty user fields make the load return false with
 * nothing changed, while values of the wrong type throw, and what was stored before the throw
 * stays. Results are read back from the fake defaults, where an absent key differs from a stored
 * false.
 */
#include <gtest/gtest.h>

#include "env/FakeEnv.h"
#include "preferences/AppPreferences.h"

namespace klaxo {
namespace {

using nlohmann::json;

class SessionTest : public ::testing::Test {
 protected:
  platform::fake::FakeEnv fake;
  std::optional<json> stored(const char* key) { return fake.defaults().object(key); }
  // The smallest document that loads; tests add to it or spoil one field.
  static json user() { return {{"userId", "u1"}, {"name", "Ada"}, {"email", "ada@example.com"}}; }
};

TEST_F(SessionTest, FeatureRule) {
  struct Case {
    json session;
    bool ostra;
    bool domains;
  };
  // A non-empty list decides alone: in the fourth row it holds only "ostra", so domains are off
  // although isDomainsEnabled is true. Flags count when the list is missing, empty or not a list.
  const Case cases[] = {
      {{{"features", {"domains"}}, {"isOstra", true}}, false, true},    // the list wins
      {{{"features", json::array()}, {"isOstra", true}}, true, false},  // empty list falls back
      {{{"isDomainsEnabled", true}}, false, true},
      {{{"features", {"ostra"}}, {"isDomainsEnabled", true}}, true, false},
      {{{"features", "ostra"}, {"isOstra", false}}, false, false},  // not a list: ignored
      {json::object(), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AppPreferences::isFeatureEnabled(c.session, std::string("isOstra"), std::string("ostra")), c.ostra)
        << c.session;
    EXPECT_EQ(AppPreferences::isFeatureEnabled(c.session, std::string("isDomainsEnabled"), std::string("domains")),
              c.domains)
        << c.session;
  }
  // With neither a flag name nor a feature name there is nothing to look up, and the answer is
  // false even though the list has an entry.
  EXPECT_FALSE(AppPreferences::isFeatureEnabled({{"features", {"ostra"}}}, std::nullopt, std::nullopt));
}

TEST_F(SessionTest, LoadStoresUserAndFeatures) {
  json session = user();
  session["features"] = {"domains", "ostra"};
  session["domain"] = {{"id", "dom-1"}};
  // Differs from the session's "dom-1", so the last check can tell an untouched id from an
  // overwritten one.
  fake.defaults().set("DomainsId", "kept");
  EXPECT_TRUE(AppPreferences::installed().loadFromSessionJSON(session));
  EXPECT_EQ(AppPreferences::installed().userId(), "u1");
  EXPECT_EQ(stored("UserName"), json("Ada"));
  EXPECT_EQ(stored("UserEmail"), json("ada@example.com"));
  EXPECT_EQ(stored("IsOstra"), json(true));
  EXPECT_EQ(stored("IsDomainsEnabled"), json(true));
  EXPECT_EQ(stored("DomainsId"), json("kept"));  // the session's id is not stored
}

TEST_F(SessionTest, DomainsNeedBothTheFeatureAndADomainId) {
  const json cases[] = {
      json::object(),                                             // no feature at all
      {{"isDomainsEnabled", true}},                               // no domain object
      {{"isDomainsEnabled", true}, {"domain", {{"name", "x"}}}},  // domain without id
  };
  for (const auto& extra : cases) {
    // Set again on each turn, because the load under test removes it and later cases would
    // otherwise pass without removing anything.
    fake.defaults().set("DomainsId", "d1");
    json session = user();
    session.update(extra);
    EXPECT_TRUE(AppPreferences::installed().loadFromSessionJSON(session));
    // The flag must be stored as false, not merely absent; only the id is removed.
    EXPECT_EQ(stored("IsDomainsEnabled"), json(false)) << extra;
    EXPECT_FALSE(stored("DomainsId")) << extra;
  }
}

TEST_F(SessionTest, DocumentWithoutUserIdNameOrEmailIsRejectedWholly) {
  // Gives the rejected loads something to damage: the checks at the end show that none of them
  // replaced the id.
  AppPreferences::installed().setUserId(std::string("earlier"));
  for (const char* key : {"userId", "name", "email"}) {
    // Three fields with two bad values each make six sessions, every one with a single fault. Null
    // counts as missing here and returns false, unlike the wrong types that throw.
    for (const json& bad : {json(""), json(nullptr)}) {
      json session = user();
      session[key] = bad;
      EXPECT_FALSE(AppPreferences::installed().loadFromSessionJSON(session)) << key;
    }
  }
  EXPECT_FALSE(AppPreferences::installed().loadFromSessionJSON(json::object()));
  EXPECT_EQ(AppPreferences::installed().userId(), "earlier");
  EXPECT_FALSE(stored("UserName"));
}

TEST_F(SessionTest, WrongTypesFailAtTheirStep) {
  json badEmail = user();
  badEmail["email"] = 7;
  EXPECT_THROW(AppPreferences::installed().loadFromSessionJSON(badEmail), SessionFormatError);
  // The email is checked before the user id is stored, so the throw leaves no id behind.
  EXPECT_FALSE(AppPreferences::installed().userId());

  // A domain that is not an object fails after the user values were stored.
  json badDomain = user();
  badDomain["domain"] = "dom-1";
  EXPECT_THROW(AppPreferences::installed().loadFromSessionJSON(badDomain), SessionFormatError);
  EXPECT_EQ(AppPreferences::installed().userId(), "u1");
  // The flag is written only after the domain has been read, so the throw leaves it absent.
  EXPECT_FALSE(stored("IsDomainsEnabled"));
}

}  // namespace
}  // namespace klaxo
