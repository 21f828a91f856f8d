/*
 * Checks the parser of gpsd's JSON lines: parseLine takes one line and the current time and
 * returns a variant whose alternative tells what the line was. The fixed clock makes the judging
 * of old and future timestamps repeatable, and serves as the timestamp of a fix that brings none.
 */
#include <gtest/gtest.h>

#include "platform/linux/gpsd/GpsdProtocol.h"

namespace klaxo {
namespace {

namespace gpsd = platform::linux_adapter::gpsd;

// 2026-12-18T13:00:00Z
const WallTime kNow = time::fromSecondsSince1970(1797598800.0);

TEST(GpsdProtocolTest, ReadsTheVersionAndFixesAndRefusesWhatCannotBeTrusted) {
  struct Case {
    const char* line;
    // In the table, 0 is a version, 1 a fix, 2 a report without a usable position, 3 another class
    // and 4 a refused line. Reordering the variant's alternatives would break these numbers.
    std::size_t kind;  // index in gpsd::Message
  };
  // A missing time is accepted, but one 5 minutes ahead of kNow or 20 minutes behind it refuses
  // the line, as does one that can't be read.
  const Case cases[] = {
      {R"({"class":"VERSION","release":"3.22","rev":"3.22","proto_major":3,"proto_minor":14})", 0},
      {R"({"class":"TPV","mode":3,"time":"2026-12-18T12:59:59.500Z","lat":47.37,"lon":8.54,"eph":7.5})", 1},
      {R"({"class":"TPV","mode":2,"lat":47.37,"lon":8.54})", 1},
      {R"({"class":"TPV","mode":1})", 2},
      {R"({"class":"TPV","mode":3,"lat":47.37})", 2},
      {R"({"class":"TPV","mode":"3","lat":47.37,"lon":8.54})", 2},
      {R"({"class":"SKY","satellites":[]})", 3},
      {R"({"class":"TPV","mode":3,"lat":91.0,"lon":8.54})", 4},
      {R"({"class":"TPV","mode":3,"lat":47.0,"lon":-180.5})", 4},
      {R"({"class":"TPV","mode":3,"time":"2026-12-18T13:05:00Z","lat":47.0,"lon":8.0})", 4},
      {R"({"class":"TPV","mode":3,"time":"2026-12-18T12:40:00Z","lat":47.0,"lon":8.0})", 4},
      {R"({"class":"TPV","mode":3,"time":"yesterday","lat":47.0,"lon":8.0})", 4},
      {R"({"class":"TPV","mode":3,"time":12,"lat":47.0,"lon":8.0})", 4},
      {R"({"class":"VERSION"})", 4},
      {R"([1,2,3])", 4},
      {R"({"mode":3})", 4},
      {"not json at all", 4},
      {"", 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gpsd::parseLine(c.line, kNow).index(), c.kind) << c.line;
  }
}

TEST(GpsdProtocolTest, AccuracySpeedAndCourseComeFromTheEstimatesOrAreUnknown) {
  // std::get throws when the line yields no fix, which fails the test.
  auto fixOf = [](const char* line) { return std::get<gpsd::Fix>(gpsd::parseLine(line, kNow)); };
  auto timed = fixOf(
      R"({"class":"TPV","mode":3,"time":"2026-12-18T12:59:59.250Z","lat":47.5,"lon":8.25,"eph":7.5,"speed":1.5,"track":90.0})");
  EXPECT_DOUBLE_EQ(timed.location.latitude, 47.5);
  EXPECT_DOUBLE_EQ(timed.location.longitude, 8.25);
  EXPECT_DOUBLE_EQ(timed.location.horizontalAccuracy, 7.5);
  EXPECT_DOUBLE_EQ(timed.location.speed, 1.5);
  EXPECT_DOUBLE_EQ(timed.location.course, 90.0);
  EXPECT_TRUE(timed.timeFromGpsd);
  // From 12:59:59.250 to 13:00:00 is 0.75 s.
  EXPECT_NEAR(time::secondsBetween(timed.location.timestamp, kNow), 0.75, 1e-6);

  // Without eph the larger of epx (3) and epy (12) is expected as the accuracy. A speed of -2 and
  // a track of 400 are out of range and become -1.
  auto estimated = fixOf(R"({"class":"TPV","mode":2,"lat":1,"lon":2,"epx":3.0,"epy":12.0,"speed":-2,"track":400})");
  EXPECT_DOUBLE_EQ(estimated.location.horizontalAccuracy, 12.0);
  EXPECT_DOUBLE_EQ(estimated.location.speed, -1) << "unknown";
  EXPECT_DOUBLE_EQ(estimated.location.course, -1) << "unknown";
  EXPECT_FALSE(estimated.timeFromGpsd);
  EXPECT_EQ(estimated.location.timestamp, kNow);

  auto bare = fixOf(R"({"class":"TPV","mode":3,"lat":1,"lon":2})");
  EXPECT_DOUBLE_EQ(bare.location.horizontalAccuracy, -1) << "no estimate: unknown, never 0";
}

}  // namespace
}  // namespace klaxo
