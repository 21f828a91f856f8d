#pragma once

#include <map>

#include "platform/Bundle.h"

namespace klaxo::platform::linux_adapter {

// The main bundle as a resources directory: Info.plist (XML or binary) and
// en.lproj/Localizable.strings. Missing or unreadable files leave the bundle
// empty (logged): every info entry reads as none and every key as itself.
// The plug-ins live apart from the resources (they are code, the resources
// are data); without a folder given, defaultPlugInsDirectory() is used.
class ResourceBundle : public Bundle {
 public:
  explicit ResourceBundle(std::filesystem::path resourcesDirectory,
                          std::optional<std::filesystem::path> plugInsDirectory = std::nullopt);

  std::optional<std::string> infoString(const std::string& key) const override;
  std::string localizedString(const std::string& key) const override;
  std::optional<std::filesystem::path> pathForResource(const std::string& name) const override;
  std::filesystem::path resourcesDirectory() const override { return directory_; }
  // Resources longer than kMaxPropertyListBytes count as unreadable.
  PropertyListResource propertyListResource(const std::string& name) const override;
  static constexpr std::size_t kMaxPropertyListBytes = 1 << 20;
  std::filesystem::path builtInPlugInsPath() const override { return plugInsDirectory_; }
  // A module NAME.so in the folder NAME.bundle (DesktopPluginLoader.h).
  std::shared_ptr<DesktopPlugin> loadPlugIn(const std::filesystem::path& bundle,
                                            const std::string& className) const override;

 private:
  std::filesystem::path directory_;
  std::filesystem::path plugInsDirectory_;
  std::map<std::string, std::string> info_;
  std::map<std::string, std::string> strings_;
};

// The string entries at the root of a property list (XML or binary); none
// when the data is not a property list with a dictionary root.
std::optional<std::map<std::string, std::string>> readPlistStrings(const std::string& data);

// The same reading, telling a text that is no property list (Unreadable)
// from one with another root (NotADictionary).
PropertyListResource parsePropertyList(const std::string& data);

}  // namespace klaxo::platform::linux_adapter
