/*
 * Reads the words of a location command into a fix, or gives back one line saying what is wrong
 * with them. Coordinates and options go through the same range check, and the first bad word ends
 * the parse.
 */
#include "LocationFixArguments.h"

#include <charconv>
#include <cmath>
#include <optional>

namespace klaxo::host {
namespace {

std::optional<double> number(const std::string& text) {
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars also reads "inf" and "nan". A NaN would slip through the range check, where both
  // comparisons with it are false, so it is stopped here.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

struct Range {
  const char* name;
  double low;
  double high;
};

// The value of a word in range, or the one-line reason it is not.
std::variant<double, std::string> inRange(const std::string& text, const Range& range) {
  auto value = number(text);
  if (!value || *value < range.low || *value > range.high) {
    auto bound = [](double x) {
      auto shown = std::to_string(x);
      // 90 is first "90.000000", then "90." and at last "90". The point stops the stripping, so
      // 100000 keeps its own zeros.
      shown.erase(shown.find_last_not_of('0') + 1);
      if (shown.back() == '.') shown.pop_back();
      return shown;
    };
    return std::string(range.name) + " takes a number from " + bound(range.low) + " to " + bound(range.high) +
           ", not " + text;
  }
  return *value;
}

}  // namespace

std::variant<platform::Location, std::string> parseLocationSet(const std::vector<std::string>& command) {
  // Two command words, two coordinates and then pairs make an even count: 4 words without options,
  // 6 with one. An option without its value makes it odd.
  if (command.size() < 4 || command.size() % 2 != 0) {
    return std::string("usage: location set LAT LNG [--accuracy M] [--course DEG] [--speed MPS]");
  }
  platform::Location fix;
  fix.horizontalAccuracy = 5;
  const struct {
    const std::string& text;
    Range range;
    double* target;
  } fields[] = {{command[2], {"LAT", -90, 90}, &fix.latitude}, {command[3], {"LNG", -180, 180}, &fix.longitude}};
  for (const auto& field : fields) {
    auto value = inRange(field.text, field.range);
    if (auto* problem = std::get_if<std::string>(&value)) return *problem;
    *field.target = std::get<double>(value);
  }
  // An option given twice is taken from its last place.
  for (std::size_t i = 4; i + 1 < command.size(); i += 2) {
    const auto& option = command[i];
    double* target = nullptr;
    Range range{};
    if (option == "--accuracy") {
      target = &fix.horizontalAccuracy, range = {"--accuracy", 0, kMaxAccuracy};
    } else if (option == "--course") {
      target = &fix.course, range = {"--course", 0, 360};
    } else if (option == "--speed") {
      target = &fix.speed, range = {"--speed", 0, kMaxSpeed};
    } else {
      return "unknown option " + option + " of location set (--accuracy, --course, --speed)";
    }
    auto value = inRange(command[i + 1], range);
    if (auto* problem = std::get_if<std::string>(&value)) return *problem;
    *target = std::get<double>(value);
  }
  return fix;
}

}  // namespace klaxo::host
