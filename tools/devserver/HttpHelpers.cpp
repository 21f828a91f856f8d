/*
 * Small helpers for JSON answers, JSON and form input, bearer tokens, percent-encoding and base64.
 * They share no state. Input that cannot be used mostly comes back as none instead of an
 * exception, so callers test the result; percentDecode instead keeps malformed escapes as they
 * are.
 */
#include "HttpHelpers.h"

#include <cctype>

namespace klaxo::devserver {
namespace {

// The value 0 to 15 of a hex digit in either case, or -1, which percentDecode uses to recognise a
// broken escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // The casts matter: std::tolower is undefined for negative values, which a plain char above
    // 127 can have.
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

void sendJson(httplib::Response& response, int status, const nlohmann::json& document) {
  response.status = status;
  response.set_content(document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

void sendError(httplib::Response& response, int status, const std::string& error) {
  sendJson(response, status, {{"error", error}});
}

std::optional<nlohmann::json> parseJsonBody(const httplib::Request& request) {
  // The false turns exceptions off, so bad input gives a discarded value. The text "null" is a
  // valid document and returns JSON null, not none.
  auto document = nlohmann::json::parse(request.body, nullptr, false);
  if (document.is_discarded()) return std::nullopt;
  return document;
}

std::optional<nlohmann::json> parseBoundedJson(std::string_view text, std::size_t maxNesting) {
  using Event = nlohmann::json::parse_event_t;
  bool tooDeep = false;
  // The outermost container has depth 0. With maxNesting 1, {"a": [1]} opens its object at 0,
  // which passes, and its array at 1, which is too deep.
  auto bound = [&tooDeep, maxNesting](int depth, Event event, nlohmann::json&) {
    const bool opens = event == Event::object_start || event == Event::array_start;
    tooDeep = tooDeep || (opens && static_cast<std::size_t>(depth) >= maxNesting);
    return !tooDeep;
  };
  auto document = nlohmann::json::parse(text, bound, false);
  // Rejecting a container in the callback only leaves it out, and the parse may still succeed with
  // that part gone. The flag turns this into a refusal.
  if (tooDeep || document.is_discarded()) return std::nullopt;
  return document;
}

std::optional<std::string> stringField(const nlohmann::json& object, const std::string& key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Integers are accepted too and converted; beyond 2^53 a double may no longer hold them exactly.
std::optional<double> numberField(const nlohmann::json& object, const std::string& key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::optional<bool> boolField(const nlohmann::json& object, const std::string& key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::string percentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high four bits come first: "!" is 0x21 and becomes "%21".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string percentDecode(std::string_view text, bool plusIsSpace) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plusIsSpace) {
      decoded += ' ';
    } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      // For "%21" this is 2 * 16 + 1 = 33, the "!".
      decoded += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      // Broken escapes land here and are kept: "100%" and "%zz" come out unchanged.
      decoded += c;
    }
  }
  return decoded;
}

std::map<std::string, std::string> parseForm(std::string_view text) {
  std::map<std::string, std::string> fields;
  while (!text.empty()) {
    const auto end = text.find('&');
    const std::string_view pair = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Skips the empty pieces of input such as "a=1&&b=2".
    if (pair.empty()) continue;
    // Splitting happens before decoding, so an escaped separator stays data: "a=b%26c" gives
    // "b&c". Only the first "=" splits, so "a=b=c" gives "b=c"; a name without one gets an empty
    // value.
    const auto equals = pair.find('=');
    const auto name = percentDecode(pair.substr(0, equals), true);
    const auto value = equals == std::string_view::npos ? std::string() : percentDecode(pair.substr(equals + 1), true);
    fields.emplace(name, value);
  }
  return fields;
}

std::optional<std::string> bearerToken(const httplib::Request& request) {
  if (!request.has_header("Authorization")) return std::nullopt;
  const std::string value = request.get_header_value("Authorization");
  constexpr std::string_view scheme = "Bearer ";
  // HTTP scheme names ignore case, so "bearer abc" gives "abc" as well.
  if (!startsWithIgnoringCase(value, scheme)) return std::nullopt;
  std::string token = value.substr(scheme.size());
  if (token.empty()) return std::nullopt;
  return token;
}

std::string base64Encode(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  // Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  encoded.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 because size() - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned value = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    encoded += alphabet[(value >> 18) & 63];
    encoded += alphabet[(value >> 12) & 63];
    encoded += alphabet[(value >> 6) & 63];
    encoded += alphabet[value & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One or two bytes remain, and the missing ones count as zero bits. "M" becomes "TQ==" and
    // "Ma" becomes "TWE=".
    unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) value |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    encoded += alphabet[(value >> 18) & 63];
    encoded += alphabet[(value >> 12) & 63];
    encoded += rest == 2 ? alphabet[(value >> 6) & 63] : '=';
    encoded += '=';
  }
  return encoded;
}

}  // namespace klaxo::devserver
