#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pembra/Rest/Mapping/ValueTransformer.h"

namespace klaxo {

// The REST client's date transformer: reads the server's ISO 8601 time stamps
// in all the spellings servers send, and writes one fixed spelling.
//
// Read, case-insensitively and as a whole: "yyyy-MM-dd", then "T" or one
// white-space character, then "HH:mm:ss", an optional fraction of 1 to 6
// digits after ".", and an optional zone: "Z", or a sign with two-digit
// hours, optionally followed by an optional ":" and two-digit minutes
// ("+02", "+0230", "+02:30"). Without a zone the time is UTC. Impossible
// calendar values (month 13, 30 February, hour 24, second 60) and zone
// offsets beyond 23:59 are refused.
//
// Written as "yyyy-MM-dd'T'HH:mm:ss.SSS'Z'" in UTC with ASCII digits
// ("en_US_POSIX"); sub-millisecond parts are dropped (rounded toward the past).
// The transformation both ISO 8601 transformers share: a date to its text
// through format, a text to a date through parse; a text that does not parse
// fails with error 3000 naming what it was expected to be.
TransformResult transformBetweenTextAndDate(const Value& input, ValueClass outputClass,
                                            std::optional<Date> (*parse)(std::string_view), std::string (*format)(Date),
                                            const char* expected);
bool convertsBetweenTextAndDate(ValueClass from, ValueClass to);

class ISO8601TimestampTransformer final : public ValueTransformer {
 public:
  static std::optional<Date> parse(std::string_view text);
  static std::string format(Date date);

  // NSString to NSDate and back.
  bool validatesTransformation(ValueClass from, ValueClass to) const override;
  // A text that does not parse fails with error 3000 naming the text's class.
  TransformResult transform(const Value& input, ValueClass outputClass) const override;
};

}  // namespace klaxo
