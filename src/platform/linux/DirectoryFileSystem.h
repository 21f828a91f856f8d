#pragma once

#include "platform/FileSystem.h"

namespace klaxo::platform::linux_adapter {

// The application's directories below one data directory:
// Documents/, Preferences/, Keychain/ and tmp/, and POSIX file operations.
// Files it creates get mode 0600, directories 0700.
class DirectoryFileSystem : public FileSystem {
 public:
  // Creates the data, documents and temporary directories when missing (mode 0700).
  explicit DirectoryFileSystem(std::filesystem::path dataDirectory);

  std::filesystem::path dataDirectory() const override { return data_; }
  std::filesystem::path documentsDirectory() const override { return data_ / "Documents"; }
  std::filesystem::path temporaryDirectory() const override { return data_ / "tmp"; }

  bool exists(const std::filesystem::path& path) const override;
  FileResult<std::vector<std::filesystem::path>> contentsOfDirectory(const std::filesystem::path& path) override;
  std::optional<Error> createDirectory(const std::filesystem::path& path) override;
  std::optional<Error> writeFile(const std::filesystem::path& path, std::string_view bytes) override;
  FileResult<std::string> readFile(const std::filesystem::path& path, std::size_t maxBytes) override;
  FileResult<std::unique_ptr<InputFile>> openForReading(const std::filesystem::path& path) override;
  FileResult<std::unique_ptr<OutputFile>> createFile(const std::filesystem::path& path) override;
  std::optional<Error> removeItem(const std::filesystem::path& path) override;
  std::optional<Error> moveItem(const std::filesystem::path& from, const std::filesystem::path& to) override;
  // libzip; directories and regular files only (symbolic links are left out,
  // so a link cannot pull a file from elsewhere into the archive).
  FileResult<std::filesystem::path> zipDirectoryForUploading(const std::filesystem::path& directory) override;
  FileResult<std::uint64_t> sizeOfTree(const std::filesystem::path& directory) override;
  // A new directory "replacement-<random>" in the temporary directory, which
  // lies on the data directory's volume.
  FileResult<std::filesystem::path> makeReplacementDirectory(const std::filesystem::path& item) override;

  // $XDG_DATA_HOME/klaxo, or ~/.local/share/klaxo.
  static std::filesystem::path defaultDataDirectory();

 private:
  // A path in the temporary directory that does not exist yet.
  std::filesystem::path freshTemporaryPath(const std::string& prefix, const std::string& suffix) const;

  std::filesystem::path data_;
};

// A file error for errno `code`: "<what> <path>: <system text>".
Error fileError(int code, const std::string& what, const std::filesystem::path& path);

}  // namespace klaxo::platform::linux_adapter
