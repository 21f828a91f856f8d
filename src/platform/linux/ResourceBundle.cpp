#include "platform/linux/ResourceBundle.h"

#include <plist/plist.h>

#include <cstdlib>
#include <memory>

#include "platform/linux/AtomicFile.h"
#include "platform/linux/StringsFile.h"
#include "platform/logging/Logging.h"

namespace klaxo::platform::linux_adapter {
namespace {
struct PlistDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistHandle = std::unique_ptr<void, PlistDeleter>;
}  // namespace

std::optional<std::map<std::string, std::string>> readPlistStrings(const std::string& data) {
  plist_t raw = nullptr;
  plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &raw);
  PlistHandle root(raw);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
  std::map<std::string, std::string> strings;
  // libplist hands out the iterator and each key from malloc.
  plist_dict_iter rawIterator = nullptr;
  plist_dict_new_iter(root.get(), &rawIterator);
  std::unique_ptr<void, decltype(&std::free)> iterator(rawIterator, &std::free);
  for (;;) {
    char* rawKey = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(root.get(), iterator.get(), &rawKey, &value);
    std::unique_ptr<char, decltype(&std::free)> key(rawKey, &std::free);
    if (!key) break;
    if (value != nullptr && plist_get_node_type(value) == PLIST_STRING) {
      uint64_t length = 0;
      const char* text = plist_get_string_ptr(value, &length);
      strings.emplace(key.get(), std::string(text, length));
    }
  }
  return strings;
}

ResourceBundle::ResourceBundle(std::filesystem::path resourcesDirectory) : directory_(std::move(resourcesDirectory)) {
  if (auto data = readWholeFile(directory_ / "Info.plist")) {
    if (auto strings = readPlistStrings(*data)) {
      info_ = std::move(*strings);
    } else {
      Log::error("Info.plist in " + directory_.string() + " is not a property list with a dictionary root.");
    }
  } else {
    Log::error("No Info.plist in " + directory_.string() + ".");
  }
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
  if (name.empty() || relative.is_absolute()) return std::nullopt;
  for (const auto& part : relative) {
    if (part == "..") return std::nullopt;
  }
  auto path = directory_ / relative;
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return std::nullopt;
  return path;
}

}  // namespace klaxo::platform::linux_adapter
