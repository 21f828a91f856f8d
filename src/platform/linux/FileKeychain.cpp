#include "platform/linux/FileKeychain.h"

#include <cctype>

#include "platform/linux/AtomicFile.h"
#include "platform/linux/PrivateFiles.h"
#include "platform/logging/Logging.h"

namespace klaxo::platform::linux_adapter {
namespace {
// Letters, digits, '-' and '_' stay; every other byte becomes %XX.
std::string encodeItemName(const std::string& item) {
  constexpr const char* kHexDigits = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : item) {
    if (std::isalnum(c) || c == '-' || c == '_') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHexDigits[c >> 4];
      encoded += kHexDigits[c & 15];
    }
  }
  return encoded + ".item";
}
}  // namespace

FileKeychain::FileKeychain(std::filesystem::path directory) : directory_(std::move(directory)) {
  makePrivateDirectory(directory_);
  // A kill between writing an item's temporary and renaming it leaves the
  // newer tokens only there, and a rotating server has retired the old ones.
  for (const auto& path : recoverInterruptedWrites(directory_)) {
    Log::info("Keychain item " + path.filename().string() + " taken from a write a stop interrupted");
  }
}

std::filesystem::path FileKeychain::pathOf(const std::string& item) const { return directory_ / encodeItemName(item); }

std::optional<std::string> FileKeychain::read(const std::string& item) const {
  std::lock_guard lock(mutex_);
  return readWholeFile(pathOf(item));
}

bool FileKeychain::write(const std::string& item, const std::string& data) {
  std::lock_guard lock(mutex_);
  if (auto failure = writeFileAtomically(pathOf(item), data, 0600)) {
    Log::error("Unable to write keychain item " + item + ": " + *failure);
    return false;
  }
  return true;
}

bool FileKeychain::remove(const std::string& item) {
  std::lock_guard lock(mutex_);
  std::error_code error;
  std::filesystem::remove(pathOf(item), error);
  return !error;
}

}  // namespace klaxo::platform::linux_adapter
