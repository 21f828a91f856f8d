/*
 * Gives access by name to the fields of the mapped records. Each record class has a static table
 * from property name to a value class, a setter and a getter, built by the small factories text,
 * flag, number and date. The public functions go through withProperty, which picks the table by
 * the variant's current alternative and looks the name up. Relationships are not in the tables;
 * setRelationship handles them by hand.
 */
#include "pembra/Rest/Mapping/RecordProperties.h"

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>

#include "pembra/Rest/Mapping/ISO8601TimestampTransformer.h"
#include "records/RecordsOf.h"

namespace klaxo {
namespace {

using Json = nlohmann::json;

// Hides the field's C++ type behind two functions. A setter that returns false has not touched the
// record.
template <class Record>
struct Property {
  ValueClass valueClass;
  std::function<bool(Record&, const Value&)> set;
  std::function<Json(const Record&)> get;
};

// The transparent comparator std::less<> lets find take a string_view without building a
// std::string.
template <class Record>
using PropertyTable = std::map<std::string, Property<Record>, std::less<>>;

// Null when the value holds another alternative, such as a Date; the setters must test for that
// before reading.
const Json* jsonOf(const Value& value) { return std::get_if<Json>(&value); }

template <class Record>
Property<Record> text(std::optional<std::string> Record::*member) {
  return {ValueClass::String,
          [member](Record& record, const Value& value) {
            const Json* json = jsonOf(value);
            if (json == nullptr || !(json->is_string() || json->is_null())) return false;
            record.*member = json->is_null() ? std::nullopt : std::optional(json->get<std::string>());
            return true;
          },
          [member](const Record& record) { return record.*member ? Json(*(record.*member)) : Json(); }};
}

// Numbers count as true unless they equal zero, so 0.5 gives true and 0 gives false.
template <class Record>
Property<Record> flag(bool Record::*member) {
  return {
      ValueClass::Number,
      [member](Record& record, const Value& value) {
        const Json* json = jsonOf(value);
        if (json == nullptr || !(json->is_number() || json->is_boolean() || json->is_null())) return false;
        // Boolean and null are sorted out before get<double>, which throws for both.
        record.*member = json->is_boolean() ? json->get<bool>() : json->is_null() ? false : json->get<double>() != 0;
        return true;
      },
      [member](const Record& record) { return Json(record.*member); }};
}

// The caller supplies the conversion to the field's type. Null is answered here with Number{}, so
// convert sees only numbers and booleans.
template <class Record, class Number>
Property<Record> number(Number Record::*member, std::function<Number(const Json&)> convert) {
  return {ValueClass::Number,
          [member, convert](Record& record, const Value& value) {
            const Json* json = jsonOf(value);
            if (json == nullptr || !(json->is_number() || json->is_boolean() || json->is_null())) return false;
            record.*member = json->is_null() ? Number{} : convert(*json);
            return true;
          },
          [member](const Record& record) { return Json(record.*member); }};
}

// The boolean branch is needed because get<double> throws on a JSON boolean; true becomes 1.
double toDouble(const Json& json) { return json.is_boolean() ? json.get<bool>() : json.get<double>(); }

// Truncates first and then clamps: -3.9 gives -3 and 3000000000 gives 2147483647.
std::int32_t toInt32(const Json& json) {
  const double value = std::trunc(toDouble(json));
  // NaN fails both range tests below and would reach the cast, whose result is then undefined.
  if (std::isnan(value)) return 0;
  // Both limits are exact as doubles, so after these two tests the cast is in range.
  if (value <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (value >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

std::uint64_t toUInt64(const Json& json) {
  // Read directly because a double holds integers exactly only up to 2^53; 9007199254740993 would
  // come out as 9007199254740992.
  if (json.is_number_unsigned()) return json.get<std::uint64_t>();
  if (json.is_number_integer()) return static_cast<std::uint64_t>(json.get<std::int64_t>());
  const double value = std::trunc(toDouble(json));
  // Written as a negated test so that NaN is caught together with zero and negatives; -2.7 gives
  // 0.
  if (!(value > 0)) return 0;
  // The bound is 2^64, the first value that does not fit. The largest uint64 itself has no exact
  // double, so it cannot serve as the bound.
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

// The setter takes an already converted Date or a JSON null. A JSON text is refused here, so
// parsing has to happen in a transformer before the value is set.
template <class Record>
Property<Record> date(std::optional<Date> Record::*member) {
  return {ValueClass::Date,
          [member](Record& record, const Value& value) {
            if (const auto* date = std::get_if<Date>(&value)) {
              record.*member = *date;
              return true;
            }
            const Json* json = jsonOf(value);
            if (json == nullptr || !json->is_null()) return false;
            record.*member = std::nullopt;
            return true;
          },
          [member](const Record& record) {
            return record.*member ? Json(ISO8601TimestampTransformer::format(*(record.*member))) : Json();
          }};
}

// The unnamed parameter only selects the overload for the record's type. The table is built on the
// first call and shared afterwards; a new property needs an entry here to be reachable by name.
const PropertyTable<ErrorMessage>& propertiesOf(const ErrorMessage&) {
  static const PropertyTable<ErrorMessage> table{{"errorMessage", text(&ErrorMessage::errorMessage)}};
  return table;
}

const PropertyTable<UserDevice>& propertiesOf(const UserDevice&) {
  static const PropertyTable<UserDevice> table{{"id", text(&UserDevice::id)},
                                               {"name", text(&UserDevice::name)},
                                               {"type", text(&UserDevice::type)},
                                               {"deviceIdentifier", text(&UserDevice::deviceIdentifier)},
                                               {"disabled", flag(&UserDevice::disabled)}};
  return table;
}

const PropertyTable<TransientAOI>& propertiesOf(const TransientAOI&) {
  static const PropertyTable<TransientAOI> table{
      {"id", text(&TransientAOI::id)},
      {"name", text(&TransientAOI::name)},
      {"updatedAt", date(&TransientAOI::updatedAt)},
      {"lat", number<TransientAOI, double>(&TransientAOI::lat, toDouble)},
      {"lng", number<TransientAOI, double>(&TransientAOI::lng, toDouble)},
      {"radius", number<TransientAOI, std::int32_t>(&TransientAOI::radius, toInt32)}};
  return table;
}

// "data" has no entry, so valueClass finds nothing for it and it is filled only through
// setRelationship.
const PropertyTable<PagedResult>& propertiesOf(const PagedResult&) {
  static const PropertyTable<PagedResult> table{
      {"next", text(&PagedResult::next)},
      {"previous", text(&PagedResult::previous)},
      {"total", number<PagedResult, std::uint64_t>(&PagedResult::total, toUInt64)},
      {"partial", flag(&PagedResult::partial)}};
  return table;
}

const PropertyTable<TransientDomain>& propertiesOf(const TransientDomain&) {
  static const PropertyTable<TransientDomain> table{{"id", text(&TransientDomain::id)},
                                                    {"name", text(&TransientDomain::name)},
                                                    {"namePath", text(&TransientDomain::namePath)}};
  return table;
}

// "domain" is likewise left out, being a relationship and not a plain value.
const PropertyTable<TransientSession>& propertiesOf(const TransientSession&) {
  static const PropertyTable<TransientSession> table{{"isDomainsEnabled", flag(&TransientSession::isDomainsEnabled)},
                                                     {"isOstra", flag(&TransientSession::isOstra)},
                                                     {"userId", text(&TransientSession::userId)},
                                                     {"name", text(&TransientSession::name)},
                                                     {"email", text(&TransientSession::email)}};
  return table;
}

// Runs action(record, property) when the record has the property.
template <class Result, class Action>
std::optional<Result> withProperty(const MappedRecord& record, std::string_view name, Action action) {
  return std::visit(
      [&](const auto& pointer) -> std::optional<Result> {
        // The pointer is dereferenced unchecked, so the record must hold a non-null one. Constness
        // of the variant does not reach the pointed-to record, which is why setters work through a
        // const MappedRecord.
        const auto& table = propertiesOf(*pointer);
        const auto found = table.find(name);
        if (found == table.end()) return std::nullopt;
        return action(*pointer, found->second);
      },
      record);
}

}  // namespace

std::optional<ValueClass> RecordProperties::valueClass(const MappedRecord& record, std::string_view property) {
  return withProperty<ValueClass>(record, property, [](const auto&, const auto& found) { return found.valueClass; });
}

bool RecordProperties::setValue(const MappedRecord& record, std::string_view property, const Value& value) {
  // An unknown name and a refused value both end as false.
  return withProperty<bool>(record, property, [&](auto& target, const auto& found) { return found.set(target, value); })
      .value_or(false);
}

// An empty optional means the name is unknown, whereas a property without a value comes back as
// JSON null.
std::optional<nlohmann::json> RecordProperties::value(const MappedRecord& record, std::string_view property) {
  return withProperty<Json>(record, property, [](const auto& target, const auto& found) { return found.get(target); });
}

bool RecordProperties::setRelationship(const MappedRecord& record, std::string_view property,
                                       const std::vector<MappedRecord>& records) {
  if (const auto* page = std::get_if<std::shared_ptr<PagedResult>>(&record); page && property == "data") {
    (*page)->data.clear();
    // The old entries are gone by now, so the new records replace them, in their given order.
    for (const auto& element : records) {
      if (const auto* area = std::get_if<std::shared_ptr<TransientAOI>>(&element)) (*page)->data.emplace_back(*area);
      if (const auto* domain = std::get_if<std::shared_ptr<TransientDomain>>(&element)) {
        (*page)->data.emplace_back(*domain);
      }
    }
    return true;
  }
  if (const auto* session = std::get_if<std::shared_ptr<TransientSession>>(&record); session && property == "domain") {
    // An empty list clears the domain; with several, the later ones are ignored.
    const auto domains = recordsOf<TransientDomain>(records);
    (*session)->domain = domains.empty() ? nullptr : domains.front();
    return true;
  }
  return false;
}

}  // namespace klaxo
