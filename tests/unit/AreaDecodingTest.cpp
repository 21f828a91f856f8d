/*
 * Feeds server lists and push texts to the area decoders and checks which records survive. Both
 * readers work entry by entry: a bad entry is logged with its reason and dropped, and the good
 * ones are still returned. The list reader has one more outcome, nullopt, for a body that holds no
 * usable list at all, which callers must keep apart from an empty list. The push reader instead
 * returns the number of entries it saw next to the areas it could read.
 */
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "records/AreaDecoding.h"

namespace klaxo::testing {
namespace {

// Builds the JSON of one server element. std::to_string writes six decimals, so a radius of 3
// arrives as 3.000000, a floating-point number. The id and name are inserted unescaped and must
// not contain quotes or backslashes.
std::string element(const std::string& id, double lng, double lat, double radius, const std::string& name) {
  return R"({"id":")" + id + R"(","name":")" + name +
         R"(","geometryValue":{"geometry":{"type":"Point","coordinates":[)" + std::to_string(lng) + "," +
         std::to_string(lat) + R"(]},"properties":{"radiusInM":)" + std::to_string(radius) + "}}}";
}

// Keeps the order of the areas; one without an id shows as "?" instead of being dropped, so it
// would still break a comparison.
std::vector<std::string> idsOf(const std::vector<TransientAOI>& areas) {
  std::vector<std::string> ids;
  for (const auto& area : areas) ids.push_back(area.id.value_or("?"));
  return ids;
}

TEST(AreaDecodingTest, AServerElementBecomesAnArea) {
  auto area = areaFromElement(nlohmann::json::parse(element("B2", -93.1, 44.9, 150.7, "Lobby")));
  ASSERT_TRUE(area);
  EXPECT_EQ(area->id.value_or(""), "B2");
  EXPECT_EQ(area->name.value_or(""), "Lobby");
  EXPECT_DOUBLE_EQ(area->lng, -93.1);
  EXPECT_DOUBLE_EQ(area->lat, 44.9);
  // The fraction is cut off, not rounded: 150.7 becomes 150.
  EXPECT_EQ(area->radius, 150);
}

TEST(AreaDecodingTest, BadListElementsAreSkippedAndTheRestApplied) {
  // Each element is paired with the reason expected in its log line. Apart from the fault named
  // there the elements are readable, so a check that is dropped shows up as an extra id or a
  // missing reason. The radius 1e12, for instance, is a valid JSON number but exceeds the 32-bit
  // maximum of 2147483647.
  const std::pair<const char*, const char*> bad[] = {
      {R"({"id":"NOGEO","name":"n"})", "without its geometryValue"},
      {R"({"id":"NOGEOMETRY","geometryValue":{"properties":{"radiusInM":5}}})", "without its geometry"},
      {R"({"id":"NOCOORD","geometryValue":{"geometry":{"coordinates":[1]},"properties":{"radiusInM":5}}})",
       "without its coordinates"},
      {R"({"id":"NOPROPS","geometryValue":{"geometry":{"coordinates":[1,2]}}})", "without its properties"},
      {R"({"id":"NORADIUS","geometryValue":{"geometry":{"coordinates":[1,2]},"properties":{}}})",
       "without its radiusInM"},
      {R"({"id":7,"geometryValue":{"geometry":{"coordinates":[1,2]},"properties":{"radiusInM":5}}})",
       "without a text id"},
      {R"({"id":"HUGE","geometryValue":{"geometry":{"coordinates":[1,2]},"properties":{"radiusInM":1e12}}})",
       "with a radius outside 32 bits"},
      {R"("text")", "that is not an object"},
      {R"({"id":"","geometryValue":{"geometry":{"coordinates":[1,2]},"properties":{"radiusInM":5}}})",
       "with an empty id"},
      {R"({"id":"LAT","geometryValue":{"geometry":{"coordinates":[1,999]},"properties":{"radiusInM":5}}})",
       "with a latitude outside -90 to 90"},
      {R"({"id":"LON","geometryValue":{"geometry":{"coordinates":[-181,2]},"properties":{"radiusInM":5}}})",
       "with a longitude outside -180 to 180"},
      {R"({"id":"RADIUS","geometryValue":{"geometry":{"coordinates":[1,2]},"properties":{"radiusInM":-5}}})",
       "with a negative radius"},
  };
  // The good element comes first and the bad ones follow in the same list, so a reader that gave
  // up on the whole list at a fault would lose GOOD.
  std::string body = R"({"data":[)" + element("GOOD", 1, 2, 3, "Good");
  for (const auto& [json, why] : bad) body += std::string(",") + json;
  body += "]}";
  LogCapture log;
  auto areas = readAreaList(body);
  ASSERT_TRUE(areas);
  EXPECT_EQ(idsOf(*areas), std::vector<std::string>{"GOOD"});
  const std::string text = log.text();
  for (const auto& [json, why] : bad) {
    EXPECT_NE(text.find(std::string("Skipping area of interest ") + why + ": "), std::string::npos) << why;
  }
  // The log also has to identify the element that was dropped, not just say why.
  EXPECT_NE(text.find("NOCOORD"), std::string::npos);
}

TEST(AreaDecodingTest, OnlyTheTopLevelDataListIsRead) {
  const std::string x = element("X", 1, 2, 3, "x"), y = element("Y", 1, 2, 3, "y");
  struct Case {
    std::string body;
    std::optional<std::vector<std::string>> ids;
  };
  // Only the list under the outermost "data" counts, and a repeated key takes its last value: two
  // lists give Y, and a list followed by 7 gives nullopt. A nested list inside "data" is a bad
  // element, not a source of areas, so X never appears. Text cut off after a complete element is
  // refused as a whole, although X could have been read from it.
  const Case cases[] = {
      {R"({"data":[)" + x + R"(],"data":[)" + y + "]}", std::vector<std::string>{"Y"}},
      {R"({"meta":{"data":[)" + x + R"(]},"data":[)" + y + "]}", std::vector<std::string>{"Y"}},
      {R"({"data":[)" + y + R"(],"more":[)" + x + "]}", std::vector<std::string>{"Y"}},
      {R"({"data":[[)" + x + "]," + y + "]}", std::vector<std::string>{"Y"}},
      {R"({"data":[{"id":"Z","data":[)" + x + R"(]},)" + y + "]}", std::vector<std::string>{"Y"}},
      {R"({"data":[]})", std::vector<std::string>{}},
      {"not json", std::nullopt},
      {"[1,2]", std::nullopt},
      {R"({"data":{}})", std::nullopt},
      {R"({"data":[],"data":7})", std::nullopt},
      {R"({"data":[)" + x, std::nullopt},
  };
  for (const auto& c : cases) {
    auto areas = readAreaList(c.body);
    // Must stop here on a mismatch: the ids are dereferenced next, on the assumption that both
    // optionals agree.
    ASSERT_EQ(areas.has_value(), c.ids.has_value()) << c.body;
    if (areas) {
      EXPECT_EQ(idsOf(*areas), *c.ids) << c.body;
    }
  }
}

TEST(AreaDecodingTest, PushEntriesBecomeAreasWithoutNames) {
  // Entries are split at "|" and fields at ",", with longitude before latitude. A leading plus
  // sign is accepted, and a radius of 0 is valid, as only negative ones are refused.
  auto push = readPushAreas(std::string("A1,circle,-93.1,44.9,250|N2,circle,+1.5,-2.25,0"));
  EXPECT_EQ(push.entries, 2u);
  ASSERT_EQ(idsOf(push.areas), (std::vector<std::string>{"A1", "N2"}));
  EXPECT_DOUBLE_EQ(push.areas[0].lng, -93.1);
  EXPECT_DOUBLE_EQ(push.areas[0].lat, 44.9);
  EXPECT_EQ(push.areas[0].radius, 250);
  EXPECT_FALSE(push.areas[0].name);
  EXPECT_DOUBLE_EQ(push.areas[1].lng, 1.5);
  EXPECT_EQ(push.areas[1].radius, 0);
}

TEST(AreaDecodingTest, BlankPushTextsHoldNoEntry) {
  for (const std::optional<std::string>& data :
       {std::optional<std::string>(""), std::optional<std::string>(" \t "), std::optional<std::string>()}) {
    auto push = readPushAreas(data);
    EXPECT_EQ(push.entries, 0u);
    EXPECT_TRUE(push.areas.empty());
  }
  auto unreadable = readPushAreas(std::string("junk|more junk"));
  // Unreadable entries still count, so a push of pure junk (2 entries, 0 areas) can be told from a
  // blank one (0 entries, 0 areas).
  EXPECT_EQ(unreadable.entries, 2u);
  EXPECT_TRUE(unreadable.areas.empty());
}

TEST(AreaDecodingTest, BadPushEntriesAreSkippedAndTheRestApplied) {
  // Numbers must fill their field exactly: a trailing letter, a leading space, inf and nan are all
  // refused. BIG is one above the largest radius, which GOOD uses.
  const std::pair<const char*, const char*> bad[] = {
      {"SHORT,circle,1,2", "with fewer than five fields"},
      {"LNG,circle,1.5x,2,3", "with an unreadable coordinate"},
      {"SPACE,circle, 1.5,2,3", "with an unreadable coordinate"},
      {"COMMA,circle,1;5,2,3", "with an unreadable coordinate"},
      {"INF,circle,inf,2,3", "with an unreadable coordinate"},
      {"BIG,circle,1,2,2147483648", "with a radius outside 32 bits"},
      {"FRACTION,circle,1,2,3.5", "with an unreadable radius"},
      {",circle,4,5,6", "with an empty id"},
      {"LAT,circle,1,999,6", "with a latitude outside -90 to 90"},
      {"SOUTH,circle,1,-90.5,6", "with a latitude outside -90 to 90"},
      {"LON,circle,180.01,2,6", "with a longitude outside -180 to 180"},
      {"NAN,circle,nan,2,6", "with an unreadable coordinate"},
      {"RADIUS,circle,1,2,-5", "with a negative radius"},
  };
  std::string text = "GOOD,circle,1,2,2147483647";
  for (const auto& [entry, why] : bad) text += std::string("|") + entry;
  LogCapture log;
  auto push = readPushAreas(text);
  // All 13 bad entries and the good one are counted, though one area comes back.
  EXPECT_EQ(push.entries, std::size(bad) + 1);
  EXPECT_EQ(idsOf(push.areas), std::vector<std::string>{"GOOD"});
  const std::string lines = log.text();
  for (const auto& [entry, why] : bad) {
    EXPECT_NE(lines.find(std::string("Skipping push area of interest ") + why + ": " + entry), std::string::npos)
        << entry;
  }
}

}  // namespace
}  // namespace klaxo::testing
