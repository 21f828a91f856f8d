/*
 * Exercises the GPX reader through its three ways in: load takes a file, parse takes XML text and
 * parseTime a single timestamp. The first two return either a track or an Error, so tests of
 * refusals check which one they hold before they compare the code. Sample tracks come from
 * KLAXO_FIXTURES_DIR, while the awkward files, such as a FIFO or one just past the size cap, are
 * made in a temporary directory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/Time.h"
#include "env/FakeEnv.h"
#include "platform/sim/GpxTrack.h"

namespace klaxo::platform::sim {
namespace {

using klaxo::time::secondsSince1970;

// A failed load is reported with its description first; std::get then throws, which ends the test,
// since there is no track to go on with.
GpxTrack loaded(const char* name) {
  auto result = GpxTrack::load(std::string(KLAXO_FIXTURES_DIR) + "/" + name);
  if (auto* error = std::get_if<Error>(&result)) ADD_FAILURE() << error->description;
  return std::get<GpxTrack>(result);
}

TEST(GpxTrackTest, ReadsEveryPointOfEverySegmentInOrder) {
  const auto track = loaded("walk-home-to-office.gpx");
  const auto& points = track.points();
  ASSERT_EQ(points.size(), 17u);
  EXPECT_DOUBLE_EQ(points[0].latitude, 52.52);
  EXPECT_DOUBLE_EQ(points[0].longitude, 13.405);
  // Elevation and time are optional for each point, so this dereference relies on the fixture
  // giving point 9 an elevation.
  EXPECT_DOUBLE_EQ(*points[9].elevation, 34.9);
  EXPECT_DOUBLE_EQ(points[16].longitude, 13.437);
  // 2024-05-01T08:16:00Z
  EXPECT_DOUBLE_EQ(secondsSince1970(*points[16].time), 1714551360);
}

TEST(GpxTrackTest, OptionalPartsMayBeMissingAndExtensionsAreIgnored) {
  const auto track = loaded("untimed-with-extensions.gpx");
  const auto& points = track.points();
  ASSERT_EQ(points.size(), 3u) << "the waypoint is not a track point";
  EXPECT_DOUBLE_EQ(*points[0].elevation, 5);
  // A point without a time is kept, and its time stays empty rather than being filled in.
  EXPECT_FALSE(points[0].time);
  EXPECT_FALSE(points[1].elevation);
  EXPECT_FALSE(points[1].time);
  // 10:00:00.250 at +02:00 is 08:00:00.250 UTC.
  EXPECT_DOUBLE_EQ(secondsSince1970(*points[2].time), 1714550400.25);
}

TEST(GpxTrackTest, FailuresAreErrorValues) {
  struct Case {
    const char* file;
    int code;
  };
  const Case cases[] = {
      {"does-not-exist.gpx", GpxTrack::Unreadable},
      {"malformed.gpx", GpxTrack::Malformed},
      {"no-points.gpx", GpxTrack::NoPoints},
      // The external entity is neither fetched nor expanded: the time stays unreadable.
      {"external-entity.gpx", GpxTrack::InvalidPoint},
  };
  for (const Case& c : cases) {
    auto result = GpxTrack::load(std::string(KLAXO_FIXTURES_DIR) + "/" + c.file);
    ASSERT_TRUE(std::holds_alternative<Error>(result)) << c.file;
    EXPECT_EQ(std::get<Error>(result).domain, GpxTrack::kErrorDomain);
    EXPECT_EQ(std::get<Error>(result).code, c.code) << c.file << ": " << std::get<Error>(result).description;
  }
  // A latitude past 90, a missing longitude and one that is no number. The expected code is
  // InvalidPoint and not NoPoints, so a bad point must fail the parse rather than be skipped.
  const char* invalid[] = {
      "<gpx><trk><trkseg><trkpt lat='91' lon='0'/></trkseg></trk></gpx>",
      "<gpx><trk><trkseg><trkpt lat='1'/></trkseg></trk></gpx>",
      "<gpx><trk><trkseg><trkpt lat='1' lon='x'/></trkseg></trk></gpx>",
  };
  for (const char* xml : invalid) {
    auto result = GpxTrack::parse(xml);
    ASSERT_TRUE(std::holds_alternative<Error>(result)) << xml;
    EXPECT_EQ(std::get<Error>(result).code, GpxTrack::InvalidPoint) << xml;
  }
  // This is well-formed XML with another root element: Malformed covers that too, not just broken
  // markup.
  EXPECT_EQ(std::get<Error>(GpxTrack::parse("<kml/>")).code, GpxTrack::Malformed);
}

TEST(GpxTrackTest, OnlyARegularFileOfBoundedSizeIsRead) {
  platform::fake::TemporaryDirectory directory;
  const auto fifo = directory.path() / "track.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The unnamed ofstream creates an empty file and closes it within its own statement, so
  // resize_file then extends a closed file, whose new bytes read as zeros.
  const auto sized = [&](const char* name, std::uintmax_t bytes) {
    const auto file = directory.path() / name;
    std::ofstream{file};
    std::filesystem::resize_file(file, bytes);  // sparse: no disk space taken
    return file;
  };
  struct Case {
    std::filesystem::path file;
    int code;
    // Part of the expected description. Unreadable is also the code of a missing file, so the code
    // alone would not show why the file was refused.
    const char* says;
  };
  const Case cases[] = {
      // A FIFO nobody writes to would block a plain open or read for ever.
      {fifo, GpxTrack::Unreadable, "not a regular file"},
      {"/dev/zero", GpxTrack::Unreadable, "not a regular file"},
      {directory.path(), GpxTrack::Unreadable, "not a regular file"},
      {sized("huge.gpx", GpxTrack::kMaximumFileBytes + 1), GpxTrack::TooLarge, "larger than 16 MiB"},
      // At the cap the file is read and parsed (zeros are no XML).
      {sized("at-cap.gpx", GpxTrack::kMaximumFileBytes), GpxTrack::Malformed, "not well-formed"},
  };
  for (const Case& c : cases) {
    auto result = GpxTrack::load(c.file);
    ASSERT_TRUE(std::holds_alternative<Error>(result)) << c.file;
    const auto& error = std::get<Error>(result);
    EXPECT_EQ(error.code, c.code) << c.file << ": " << error.description;
    EXPECT_NE(error.description.find(c.says), std::string::npos) << error.description;
  }
}

TEST(GpxTrackTest, ReadsTheDateTimeFormsGpxWrites) {
  struct Case {
    const char* text;
    std::optional<double> seconds;
  };
  // 09:30 at +01:30 and 06:00 at -02:00 are both 08:00 UTC, and a time without a zone is read as
  // UTC. Refused are a day that does not exist, a space in place of the T and an offset without
  // its colon.
  const Case cases[] = {
      {"2024-05-01T08:00:00Z", 1714550400},
      {"2024-05-01T08:00:00", 1714550400},
      {"2024-05-01T08:00:00.5Z", 1714550400.5},
      {"2024-05-01T09:30:00+01:30", 1714550400},
      {"2024-05-01T06:00:00-02:00", 1714550400},
      {"2024-02-30T08:00:00Z", std::nullopt},
      {"2024-05-01 08:00:00Z", std::nullopt},
      {"2024-05-01T08:00:00+0100", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto time = GpxTrack::parseTime(c.text);
    // Once both are known to agree, a parsed time also means that c.seconds can be dereferenced
    // below.
    ASSERT_EQ(time.has_value(), c.seconds.has_value()) << c.text;
    if (time) {
      EXPECT_DOUBLE_EQ(secondsSince1970(*time), *c.seconds) << c.text;
    }
  }
}

// 2^63 nanoseconds are about 292 years, to either side of 1970. A date beyond that would overflow
// the count, so it has to be refused before it is converted.
TEST(GpxTrackTest, ATimeTheClockCannotHoldIsUnreadable) {
  // The clock counts nanoseconds in 64 bits: from 1677-09-21 to 2262-04-11.
  for (const char* text : {"6918-01-01T08:00:00Z", "9999-12-31T23:59:59Z", "2262-04-12T00:00:00Z",
                           "1677-09-20T00:00:00Z", "0000-01-01T00:00:00Z"}) {
    EXPECT_FALSE(GpxTrack::parseTime(text).has_value()) << text;
  }
  // Both lie just inside the range, on the nearest whole days; the limits themselves fall partway
  // through 1677-09-21 and 2262-04-11.
  for (const char* text : {"2262-04-10T23:59:59Z", "1677-09-22T00:00:00Z"}) {
    EXPECT_TRUE(GpxTrack::parseTime(text).has_value()) << text;
  }
  // Within a track such a time makes its point invalid, whereas a point with no time element at
  // all is accepted.
  auto result = GpxTrack::parse(
      "<gpx><trk><trkseg><trkpt lat='1' lon='2'><time>6918-01-01T08:00:00Z</time></trkpt></trkseg></trk></gpx>");
  ASSERT_TRUE(std::holds_alternative<Error>(result));
  EXPECT_EQ(std::get<Error>(result).code, GpxTrack::InvalidPoint);
}

}  // namespace
}  // namespace klaxo::platform::sim
