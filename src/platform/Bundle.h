#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/DesktopPlugin.h"

namespace klaxo::platform {

// A property-list resource as read by Bundle::propertyListResource.
struct PropertyListResource {
  enum class Outcome {
    Missing,         // no such resource
    Unreadable,      // it cannot be read or is not a property list; see error
    NotADictionary,  // a property list whose root is of another type
    Dictionary,      // see strings
  };
  Outcome outcome = Outcome::Missing;
  // The string entries of the root dictionary (entries of other types are left out).
  std::map<std::string, std::string> strings;
  std::string error;
};

// The main bundle: the information dictionary, the default localized string
// table, resource paths and the built-in plug-ins folder. Immutable after creation; safe from any thread.
class Bundle {
 public:
  virtual ~Bundle() = default;
  // A string entry of the information dictionary, none when missing or not a string.
  virtual std::optional<std::string> infoString(const std::string& key) const = 0;
  // The text for a key of the default string table; a missing key yields the key.
  virtual std::string localizedString(const std::string& key) const = 0;
  // Path of a resource, none when it does not exist.
  virtual std::optional<std::filesystem::path> pathForResource(const std::string& name) const = 0;
  virtual std::filesystem::path resourcesDirectory() const = 0;
  // The resource `name` read as a property list (XML or binary).
  virtual PropertyListResource propertyListResource(const std::string& name) const = 0;
  // The folder of the plug-in bundles that ship with the application
  // ("MacPlugin.bundle"); it need not exist.
  virtual std::filesystem::path builtInPlugInsPath() const = 0;
  // Opens the plug-in bundle at `bundle`, looks its class `className` up and
  // makes one instance of it with its default initialiser; null when the
  // bundle or the class is missing or unusable (the reason is logged).
  virtual std::shared_ptr<DesktopPlugin> loadPlugIn(const std::filesystem::path& bundle,
                                                    const std::string& className) const = 0;
};

}  // namespace klaxo::platform
