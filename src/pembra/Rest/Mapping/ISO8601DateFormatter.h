#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pembra/Rest/Mapping/ValueTransformer.h"

namespace klaxo {

// The platform's standard ISO 8601 date formatter, as the REST client's
// default transformer chain carries it: the internet date-time form only,
// "yyyy-MM-dd'T'HH:mm:ssZZZZZ" ("Z" or "+hh:mm", upper case, no fraction).
// Set-up removes it from the chain in favour of ISO8601TimestampTransformer,
// which also reads the fractions and zone spellings the server sends.
class ISO8601DateFormatter final : public ValueTransformer {
 public:
  static std::optional<Date> parse(std::string_view text);
  // "yyyy-MM-dd'T'HH:mm:ss'Z'" in UTC.
  static std::string format(Date date);

  bool validatesTransformation(ValueClass from, ValueClass to) const override;
  TransformResult transform(const Value& input, ValueClass outputClass) const override;
};

}  // namespace klaxo
