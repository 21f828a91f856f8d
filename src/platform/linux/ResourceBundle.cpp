/*
 * Serves resources from one directory. The constructor loads the strings of Info.plist and
 * en.lproj/Localizable.strings into maps that the lookups read later; a file that fails to load
 * leaves its map empty and the object still works. Other property lists are read from disk at each
 * request: propertyListResource resolves the name with pathForResource, checks the size and passes
 * the bytes to parsePropertyList, which lets BinaryPlist screen them before libplist parses them.
 */
#include "platform/linux/ResourceBundle.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/linux/AtomicFile.h"
#include "platform/linux/DesktopPluginLoader.h"
#include "platform/linux/PlugInsDirectory.h"
#include "platform/linux/StringsFile.h"
#include "platform/logging/Logging.h"

namespace klaxo::platform::linux_adapter {
namespace {
// plist_t is a plain void pointer, hence the unique_ptr<void>. Freeing the root frees the whole
// tree, so values taken from it must not be freed on their own.
struct PlistDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistHandle = std::unique_ptr<void, PlistDeleter>;

// The parts of a binary property list ("bplist00") needed to find the keys
// of its top-level dictionary. Every read is bounds-checked; anything that
// does not fit is left for libplist to refuse.
class BinaryPlist {
 public:
  // Keeps only a view: the bytes must outlive this object.
  explicit BinaryPlist(std::string_view data) : data_(data) {}

  // Whether a key of the top-level dictionary holds a NUL byte (or a NUL
  // UTF-16 unit). libplist aborts on reading a UTF-16 key that holds one
  // and cuts an ASCII one short, so such a list is refused instead.
  bool topLevelKeyHoldsNul() const {
    constexpr std::size_t kTrailer = 32;
    // The size check comes first because the code below, objectOffset included, reads the 32-byte
    // trailer through byte(), which checks nothing itself.
    if (data_.size() < 8 + kTrailer || data_.substr(0, 8) != "bplist00") return false;
    const std::size_t trailer = data_.size() - kTrailer;
    // The trailer holds the offset width at +6, the reference width at +7, the root object's index
    // at +16 and the offset table's position at +24.
    const auto root = objectOffset(number(trailer + 16, 8));
    // The high four bits of a marker byte give the type: 0xD0 is a dictionary, 0x50 ASCII text,
    // 0x60 UTF-16 text and 0x10 an integer.
    if (!root || (byte(*root) & 0xF0) != 0xD0) return false;
    // A dictionary stores its key references first, then its value references. Width 1 is only a
    // loose bound here; the next check repeats it with the real reference width, dividing so that
    // a huge count cannot overflow a product.
    const auto keys = sizedObject(*root, 1);
    const std::size_t referenceWidth = byte(trailer + 7);
    if (!keys || referenceWidth == 0 || keys->count > (data_.size() - keys->start) / referenceWidth) return false;
    for (std::uint64_t i = 0; i < keys->count; ++i) {
      if (textHoldsNul(objectOffset(number(keys->start + i * referenceWidth, referenceWidth)))) return true;
    }
    return false;
  }

 private:
  struct Sized {
    std::uint64_t count;  // elements (bytes, UTF-16 units, keys)
    std::size_t start;    // offset of the first one
  };

  // Unchecked: callers must have shown that `at` lies inside the data.
  unsigned byte(std::size_t at) const { return static_cast<unsigned char>(data_[at]); }

  // A big-endian number of `width` bytes at `at`.
  std::optional<std::uint64_t> number(std::size_t at, std::size_t width) const {
    // Compares by subtraction, since at + width could wrap around.
    if (width == 0 || width > 8 || at > data_.size() || data_.size() - at < width) return std::nullopt;
    std::uint64_t value = 0;
    // The bytes 01 02 give 1 << 8 | 2 = 258.
    for (std::size_t i = 0; i < width; ++i) value = value << 8 | byte(at + i);
    return value;
  }

  // Turns an object's index into its position through the offset table. With the table 40 bytes
  // before the end of the data and a width of 2, indexes below 20 pass. An index that is already
  // none stays none, so lookups can be chained without checks between them.
  std::optional<std::size_t> objectOffset(std::optional<std::uint64_t> index) const {
    const std::size_t trailer = data_.size() - 32;
    const std::size_t width = byte(trailer + 6);
    const auto table = number(trailer + 24, 8);
    if (!index || !table || width == 0 || *table >= data_.size() || *index >= (data_.size() - *table) / width) {
      return std::nullopt;
    }
    const auto offset = number(*table + *index * width, width);
    if (!offset || *offset >= data_.size()) return std::nullopt;
    return *offset;
  }

  // The element count in a marker's low four bits, or in the integer
  // object after it when those bits are all set.
  std::optional<Sized> sizedObject(std::size_t at, std::size_t elementWidth) const {
    std::optional<std::uint64_t> count = byte(at) & 0x0F;
    std::size_t start = at + 1;
    // For example, 5F 10 14 is ASCII text whose count follows: 10 announces a one-byte integer, 14
    // makes the count 20, and the text starts three bytes after the marker. A low half of up to 3
    // means 1, 2, 4 or 8 bytes, the most number() takes.
    if (*count == 0x0F) {
      if (start >= data_.size() || (byte(start) & 0xF0) != 0x10 || (byte(start) & 0x0F) > 3) return std::nullopt;
      const std::size_t width = std::size_t{1} << (byte(start) & 0x0F);
      count = number(start + 1, width);
      start += 1 + width;
    }
    // start is compared first, because the subtraction would wrap if it lay past the end. Once
    // this passes, all the elements fit in the data.
    if (!count || start > data_.size() || *count > (data_.size() - start) / elementWidth) return std::nullopt;
    return Sized{*count, start};
  }

  bool textHoldsNul(std::optional<std::size_t> at) const {
    if (!at) return false;
    const unsigned kind = byte(*at) & 0xF0;
    const std::size_t width = kind == 0x50 ? 1 : kind == 0x60 ? 2 : 0;
    // Other object types stop here, which also keeps a zero width out of the division in
    // sizedObject.
    if (width == 0) return false;
    const auto text = sizedObject(*at, width);
    if (!text) return false;
    for (std::uint64_t i = 0; i < text->count; ++i) {
      // A unit counts only when all its bytes are zero: in UTF-16, 00 41 is the letter A, while 00
      // 00 is a NUL.
      if (data_.substr(text->start + i * width, width).find_first_not_of('\0') == std::string_view::npos) return true;
    }
    return false;
  }

  std::string_view data_;
};

}  // namespace

PropertyListResource parsePropertyList(const std::string& data) {
  PropertyListResource result;
  // Set up front, so that the early returns below report an unreadable list.
  result.outcome = PropertyListResource::Outcome::Unreadable;
  result.error = "The data is not a property list.";
  // Has to run before libplist is given the data.
  if (BinaryPlist(data).topLevelKeyHoldsNul()) return result;
  plist_t raw = nullptr;
  plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &raw);
  PlistHandle root(raw);
  if (!root) return result;
  result.error.clear();
  if (plist_get_node_type(root.get()) != PLIST_DICT) {
    result.outcome = PropertyListResource::Outcome::NotADictionary;
    return result;
  }
  result.outcome = PropertyListResource::Outcome::Dictionary;
  // libplist hands out the iterator and each key from malloc.
  plist_dict_iter rawIterator = nullptr;
  plist_dict_new_iter(root.get(), &rawIterator);
  std::unique_ptr<void, decltype(&std::free)> iterator(rawIterator, &std::free);
  for (;;) {
    char* rawKey = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(root.get(), iterator.get(), &rawKey, &value);
    std::unique_ptr<char, decltype(&std::free)> key(rawKey, &std::free);
    // libplist signals the end of the dictionary with a null key.
    if (!key) break;
    // Values of other types are skipped, so a dictionary without any strings still succeeds with
    // an empty map.
    if (value != nullptr && plist_get_node_type(value) == PLIST_STRING) {
      uint64_t length = 0;
      const char* text = plist_get_string_ptr(value, &length);
      // The text belongs to the node and is copied before root frees it. Passing the length keeps
      // NUL bytes inside a value, and emplace keeps the first value if a key repeats.
      result.strings.emplace(key.get(), std::string(text, length));
    }
  }
  return result;
}

std::optional<std::map<std::string, std::string>> readPlistStrings(const std::string& data) {
  auto parsed = parsePropertyList(data);
  if (parsed.outcome != PropertyListResource::Outcome::Dictionary) return std::nullopt;
  return std::move(parsed.strings);
}

ResourceBundle::ResourceBundle(std::filesystem::path resourcesDirectory,
                               std::optional<std::filesystem::path> plugInsDirectory)
    : directory_(std::move(resourcesDirectory)),
      plugInsDirectory_(plugInsDirectory ? std::move(*plugInsDirectory) : defaultPlugInsDirectory()) {
  if (auto data = readWholeFile(directory_ / "Info.plist")) {
    if (auto strings = readPlistStrings(*data)) {
      info_ = std::move(*strings);
    } else {
      Log::error("Info.plist in " + directory_.string() + " is not a property list with a dictionary root.");
    }
  } else {
    Log::error("No Info.plist in " + directory_.string() + ".");
  }
  // Unlike a missing Info.plist, a strings file that cannot be read goes unlogged; localizedString
  // then returns the keys themselves.
  if (auto text = readWholeFile(directory_ / "en.lproj" / "Localizable.strings")) {
    if (auto strings = parseStringsFile(*text)) {
      strings_ = std::move(*strings);
    } else {
      Log::error("en.lproj/Localizable.strings in " + directory_.string() + " cannot be parsed.");
    }
  }
}

std::optional<std::string> ResourceBundle::infoString(const std::string& key) const {
  auto found = info_.find(key);
  if (found == info_.end()) return std::nullopt;
  return found->second;
}

std::string ResourceBundle::localizedString(const std::string& key) const {
  auto found = strings_.find(key);
  return found == strings_.end() ? key : found->second;
}

std::optional<std::filesystem::path> ResourceBundle::pathForResource(const std::string& name) const {
  // Names are resource names, never paths: a name that climbs out of the
  // directory is not a resource.
  std::filesystem::path relative(name);
  // An absolute name must be refused before the join, because operator/ would let it replace
  // directory_ altogether.
  if (name.empty() || relative.is_absolute()) return std::nullopt;
  for (const auto& part : relative) {
    // Even "a/../b" is refused, though it would stay inside; "a..b" passes, as only a whole part
    // equal to ".." counts.
    if (part == "..") return std::nullopt;
  }
  auto path = directory_ / relative;
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return std::nullopt;
  return path;
}

PropertyListResource ResourceBundle::propertyListResource(const std::string& name) const {
  auto path = pathForResource(name);
  if (!path) return {};
  PropertyListResource unreadable;
  unreadable.outcome = PropertyListResource::Outcome::Unreadable;
  std::error_code error;
  const auto size = std::filesystem::file_size(*path, error);
  if (error) {
    unreadable.error = "Cannot read " + name + ": " + error.message();
    return unreadable;
  }
  // Checked before reading, so that an oversized file is not loaded into memory just to be
  // refused.
  if (size > kMaxPropertyListBytes) {
    unreadable.error = "Cannot read " + name + ": longer than " + std::to_string(kMaxPropertyListBytes) + " bytes.";
    return unreadable;
  }
  auto data = readWholeFile(*path);
  if (!data) {
    unreadable.error = "Cannot read " + name + ".";
    return unreadable;
  }
  return parsePropertyList(*data);
}

std::shared_ptr<DesktopPlugin> ResourceBundle::loadPlugIn(const std::filesystem::path& bundle,
                                                          const std::string& className) const {
  return openPlugIn(bundle, className);
}

}  // namespace klaxo::platform::linux_adapter
