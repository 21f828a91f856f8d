/*
 * Reads quoted key and value pairs into a map in a single forward pass over the text. The loop in
 * parse() alternates between skipping filler and taking one token, and the helpers share
 * position_, which moves only forward. A helper that fails ends the whole parse, so a caller gets
 * a complete map or none.
 */
#include "platform/linux/StringsFile.h"

#include <cctype>

namespace klaxo::platform::linux_adapter {
namespace {

class StringsParser {
 public:
  explicit StringsParser(std::string_view text) : text_(text) {
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") text_.remove_prefix(3);
  }

  std::optional<std::map<std::string, std::string>> parse() {
    std::map<std::string, std::string> entries;
    for (;;) {
      if (!skipSpaceAndComments()) return std::nullopt;
      // The text may end only here, before a key; ending inside an entry is malformed, while empty
      // text gives an empty map.
      if (position_ >= text_.size()) return entries;
      auto key = quoted();
      if (!key || !skipSpaceAndComments() || !consume('=') || !skipSpaceAndComments()) return std::nullopt;
      auto value = quoted();
      if (!value || !skipSpaceAndComments() || !consume(';')) return std::nullopt;
      // A repeated key keeps its last value.
      entries[*key] = *value;
    }
  }

 private:
  bool skipSpaceAndComments() {
    while (position_ < text_.size()) {
      char c = text_[position_];
      if (std::isspace(static_cast<unsigned char>(c))) {
        ++position_;
      } else if (text_.substr(position_, 2) == "//") {
        auto end = text_.find('\n', position_);
        // A line comment without a newline runs to the end of the text.
        position_ = end == std::string_view::npos ? text_.size() : end + 1;
      } else if (text_.substr(position_, 2) == "/*") {
        auto end = text_.find("*/", position_ + 2);
        if (end == std::string_view::npos) return false;
        position_ = end + 2;
      } else {
        break;
      }
    }
    return true;
  }

  bool consume(char expected) {
    if (position_ >= text_.size() || text_[position_] != expected) return false;
    ++position_;
    return true;
  }

  // Encodes values up to 0xFFFF, the most that four hex digits give. For example 0xE9 takes the
  // two-byte branch and becomes 0xC3 0xA9.
  static void appendUtf8(std::string& out, unsigned codePoint) {
    if (codePoint < 0x80) {
      out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
      out += static_cast<char>(0xC0 | (codePoint >> 6));
      out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (codePoint >> 12));
      out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
  }

  // Called with position_ just past the backslash.
  bool escape(std::string& out) {
    if (position_ >= text_.size()) return false;
    char c = text_[position_++];
    switch (c) {
      case 'n': out += '\n'; return true;
      case 't': out += '\t'; return true;
      case 'r': out += '\r'; return true;
      case 'U':
      case 'u': {
        if (position_ + 4 > text_.size()) return false;
        unsigned codePoint = 0;
        for (int i = 0; i < 4; ++i) {
          char digit = text_[position_++];
          if (!std::isxdigit(static_cast<unsigned char>(digit))) return false;
          codePoint = codePoint * 16 + static_cast<unsigned>(std::stoi(std::string(1, digit), nullptr, 16));
        }
        appendUtf8(out, codePoint);
        return true;
      }
      default: out += c; return true;
    }
  }

  std::optional<std::string> quoted() {
    if (!consume('"')) return std::nullopt;
    std::string out;
    while (position_ < text_.size()) {
      char c = text_[position_++];
      if (c == '"') return out;
      if (c == '\\') {
        if (!escape(out)) return std::nullopt;
      } else {
        out += c;
      }
    }
    return std::nullopt;
  }

  std::string_view text_;
  std::size_t position_ = 0;
};

}  // namespace

std::optional<std::map<std::string, std::string>> parseStringsFile(std::string_view text) {
  return StringsParser(text).parse();
}

}  // namespace klaxo::platform::linux_adapter
