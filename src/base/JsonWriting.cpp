#include "base/JsonWriting.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace klaxo::json {
namespace {

// The number of continuation bytes a lead byte announces, or -1.
int continuationBytes(unsigned char lead) {
  if (lead < 0x80) return 0;
  if (lead >= 0xC2 && lead <= 0xDF) return 1;
  if (lead >= 0xE0 && lead <= 0xEF) return 2;
  if (lead >= 0xF0 && lead <= 0xF4) return 3;
  return -1;
}

bool writable(const nlohmann::json& value) {
  if (value.is_string()) return isValidUtf8(value.get_ref<const std::string&>());
  if (value.is_number_float()) return std::isfinite(value.get<double>());
  return true;
}

// The length of the well-formed sequence at the start of text, or of the
// maximal part of one that is there (at least 1) when wellFormed is false.
std::size_t sequenceAt(std::string_view text, bool& wellFormed) {
  const auto lead = static_cast<unsigned char>(text[0]);
  const int extra = continuationBytes(lead);
  wellFormed = extra == 0;
  if (extra <= 0) return 1;
  // The second byte's range rules out overlong forms, surrogates and code
  // points beyond U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead == 0xE0) low = 0xA0;
  if (lead == 0xED) high = 0x9F;
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
  std::size_t length = 1;
  for (int k = 1; k <= extra; ++k, ++length) {
    if (length >= text.size()) return length;
    const auto next = static_cast<unsigned char>(text[length]);
    if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return length;
  }
  wellFormed = true;
  return length;
}

}  // namespace

std::string withInvalidUtf8Replaced(std::string_view text) {
  std::string repaired;
  repaired.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    bool wellFormed = false;
    const auto length = sequenceAt(text.substr(i), wellFormed);
    if (wellFormed) {
      repaired.append(text.substr(i, length));
    } else {
      repaired.append("\xEF\xBF\xBD");
    }
    i += length;
  }
  return repaired;
}

std::string lenientText(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool isValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const int extra = continuationBytes(lead);
    if (extra < 0 || text.size() - i <= static_cast<std::size_t>(extra)) return false;
    std::uint32_t point = lead & (0x7F >> extra);
    for (int k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3F);
    }
    const bool overlong = (extra == 2 && point < 0x800) || (extra == 3 && point < 0x10000);
    if (overlong || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) return false;
    i += static_cast<std::size_t>(extra) + 1;
  }
  return true;
}

std::optional<std::string> compactText(const nlohmann::json& value) {
  // Walked with a stack of its own: the value may nest deeply.
  std::vector<const nlohmann::json*> pending{&value};
  while (!pending.empty()) {
    const auto* current = pending.back();
    pending.pop_back();
    if (current->is_object()) {
      for (const auto& [key, member] : current->items()) {
        if (!isValidUtf8(key)) return std::nullopt;
        pending.push_back(&member);
      }
    } else if (current->is_array()) {
      for (const auto& element : *current) pending.push_back(&element);
    } else if (!writable(*current)) {
      return std::nullopt;
    }
  }
  return value.dump();
}

}  // namespace klaxo::json
