/*
 * Creates folders and narrows modes with mkdir and chmod, reporting failures of mkdir, and of the
 * final chmod in makePrivateDirectory, as error codes.
 */
#include "platform/linux/PrivateFiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

namespace klaxo::platform::linux_adapter {

std::error_code createMissingPrivateDirectories(const std::filesystem::path& directory) {
  std::vector<std::filesystem::path> missing;
  std::error_code error;
  // Collects the missing folders deepest first: with only /a present, /a/b/c yields /a/b/c, then
  // /a/b. The loop below runs backwards, so each parent exists before its child.
  for (auto path = directory; !path.empty() && !std::filesystem::exists(path, error); path = path.parent_path()) {
    missing.push_back(path);
    if (path == path.parent_path()) break;
  }
  for (auto path = missing.rbegin(); path != missing.rend(); ++path) {
    // EEXIST is accepted because another process may create the folder after the check above.
    if (::mkdir(path->c_str(), kPrivateDirectoryMode) != 0 && errno != EEXIST) {
      return {errno, std::generic_category()};
    }
    ::chmod(path->c_str(), kPrivateDirectoryMode);
  }
  return {};
}

std::error_code makePrivateDirectory(const std::filesystem::path& directory) {
  if (auto error = createMissingPrivateDirectories(directory)) return error;
  if (::chmod(directory.c_str(), kPrivateDirectoryMode) != 0) return {errno, std::generic_category()};
  return {};
}

void makePrivateIfPresent(const std::filesystem::path& file) { ::chmod(file.c_str(), kPrivateFileMode); }

}  // namespace klaxo::platform::linux_adapter
