/*
 * Turns one line of gpsd's JSON into a Message: a version, a fix, no fix, an invalid report with
 * its reason, or something to ignore. parseLine picks the reader by the report's class. Optional
 * fields that are missing or out of range are left out, while a bad position or time rejects the
 * whole report. The caller passes in the current time, against which a report's own time is
 * checked.
 */
#include "platform/linux/gpsd/GpsdProtocol.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

namespace klaxo::platform::linux_adapter::gpsd {
namespace {

constexpr auto kLatestAhead = std::chrono::seconds(60);
constexpr auto kOldestBehind = std::chrono::minutes(10);

std::optional<double> number(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return std::nullopt;
  const double value = found->get<double>();
  // A number too large for a double must not reach the range checks or the location as infinity.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<unsigned> digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data() + at, text.data() + at + count, value);
  // Requires all count characters to be digits: from_chars stops at the first other one, so "1a"
  // leaves end short. For an unsigned value it takes no sign or leading space either.
  if (error != std::errc() || end != text.data() + at + count) return std::nullopt;
  return value;
}

// gpsd's "2026-12-18T13:00:00.000Z" (UTC, fraction optional).
std::optional<WallTime> utcTime(std::string_view text) {
  auto year = digits(text, 0, 4);
  auto month = digits(text, 5, 2);
  auto day = digits(text, 8, 2);
  auto hour = digits(text, 11, 2);
  auto minute = digits(text, 14, 2);
  auto second = digits(text, 17, 2);
  // The digits are tested first: once the seconds were read, the text has at least 19 characters,
  // so the separators can be indexed.
  if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
      text[13] != ':' || text[16] != ':' || text.back() != 'Z') {
    return std::nullopt;
  }
  WallTime::duration fraction{};
  std::size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    // Each digit weighs a tenth of the one before: ".250" adds 0.2, 0.05 and 0, giving 0.25
    // seconds.
    double scale = 0.1;
    double seconds = 0;
    for (++at; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0; ++at) {
      seconds += (text[at] - '0') * scale;
      scale /= 10;
    }
    fraction = time::toDuration(Seconds(seconds));
  }
  // Only the final Z may be left. Without a fraction at is 19 and the text has 20 characters; in
  // "00.5xZ" the loop stops at the x and the time is refused.
  if (at != text.size() - 1) return std::nullopt;
  return time::fromCalendarFields(time::CalendarFields{.year = static_cast<int>(*year),
                                                       .month = *month,
                                                       .day = *day,
                                                       .hour = *hour,
                                                       .minute = *minute,
                                                       .second = *second,
                                                       .subsecond = fraction,
                                                       .offset = {}});
}

Message version(const nlohmann::json& report) {
  auto major = report.find("proto_major");
  auto minor = report.find("proto_minor");
  if (major == report.end() || !major->is_number_integer()) return Invalid{"a VERSION without proto_major"};
  Version said;
  said.protocolMajor = major->get<int>();
  if (minor != report.end() && minor->is_number_integer()) said.protocolMinor = minor->get<int>();
  if (auto release = report.find("release"); release != report.end() && release->is_string()) {
    // Cut to bound the text, as the client puts it into the reason it logs when the protocol does
    // not match.
    said.release = release->get<std::string>().substr(0, 64);
  }
  return said;
}

Message fix(const nlohmann::json& report, WallTime now) {
  auto mode = report.find("mode");
  // A missing mode counts as no fix, as do missing coordinates below: both change the state to
  // NoFix at most and are not logged as invalid.
  if (mode == report.end() || !mode->is_number_integer() || mode->get<int>() < 2) return NoFix{};
  auto latitude = number(report, "lat");
  auto longitude = number(report, "lon");
  if (!latitude || !longitude) return NoFix{};
  if (std::abs(*latitude) > 90 || std::abs(*longitude) > 180) return Invalid{"a position outside the Earth"};
  Fix found;
  found.location.latitude = *latitude;
  found.location.longitude = *longitude;
  // eph is preferred; otherwise the larger of the two axis errors stands for both, so 3 and 5 give
  // 5. With neither, the accuracy keeps its default.
  if (auto eph = number(report, "eph"); eph && *eph >= 0) {
    found.location.horizontalAccuracy = *eph;
  } else if (auto epx = number(report, "epx"), epy = number(report, "epy"); epx && epy && *epx >= 0 && *epy >= 0) {
    found.location.horizontalAccuracy = std::max(*epx, *epy);
  }
  if (auto speed = number(report, "speed"); speed && *speed >= 0) found.location.speed = *speed;
  if (auto track = number(report, "track"); track && *track >= 0 && *track < 360) found.location.course = *track;
  // Stands when the report has no time; timeFromGpsd then stays false, which tells the client not
  // to compare epochs.
  found.location.timestamp = now;
  if (auto text = report.find("time"); text != report.end()) {
    auto when = text->is_string() ? utcTime(text->get<std::string>()) : std::nullopt;
    // A time that is present but unreadable rejects the report instead of falling back to now,
    // which would make a fix of unknown age look fresh.
    if (!when) return Invalid{"a time gpsd should not send"};
    // At 13:00:00, times from 12:50:00 to 13:01:00 pass, both ends included.
    if (*when > now + kLatestAhead) return Invalid{"a time in the future"};
    if (*when < now - kOldestBehind) return Invalid{"a stale report"};
    found.location.timestamp = *when;
    found.timeFromGpsd = true;
  }
  return found;
}

}  // namespace

Message parseLine(std::string_view line, WallTime now) {
  // With exceptions turned off, a syntax error comes back as a discarded value, tested on the next
  // line.
  auto report = nlohmann::json::parse(line, nullptr, false);
  if (report.is_discarded() || !report.is_object()) return Invalid{"not a JSON object"};
  auto kind = report.find("class");
  if (kind == report.end() || !kind->is_string()) return Invalid{"no class"};
  const auto& name = kind->get_ref<const std::string&>();
  if (name == "VERSION") return version(report);
  if (name == "TPV") return fix(report, now);
  return Ignored{};
}

}  // namespace klaxo::platform::linux_adapter::gpsd
