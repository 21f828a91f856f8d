/*
 * Passes file system calls through to a shared target, method by method, and hands back the
 * target's results and errors unchanged. A subclass replaces single methods and reaches the real
 * behaviour through target(), for instance to let two writes pass and fail the third. The wrapper
 * adds no state of its own beyond the target pointer.
 */
#pragma once

#include <memory>
#include <utility>

#include "platform/FileSystem.h"

namespace klaxo::platform::fake {

// Forwards every call to another file system, so that a test overrides only
// the call it wants to fail or watch (a full disk, a failing rename).
class FileSystemWrapper : public FileSystem {
 public:
  // The target must not be null: the methods below dereference it without a check.
  explicit FileSystemWrapper(std::shared_ptr<FileSystem> target) : target_(std::move(target)) {}

  std::filesystem::path dataDirectory() const override { return target_->dataDirectory(); }
  std::filesystem::path documentsDirectory() const override { return target_->documentsDirectory(); }
  std::filesystem::path temporaryDirectory() const override { return target_->temporaryDirectory(); }
  bool exists(const std::filesystem::path& path) const override { return target_->exists(path); }
  FileResult<std::vector<std::filesystem::path>> contentsOfDirectory(const std::filesystem::path& path) override {
    return target_->contentsOfDirectory(path);
  }
  std::optional<Error> createDirectory(const std::filesystem::path& path) override {
    return target_->createDirectory(path);
  }
  std::optional<Error> writeFile(const std::filesystem::path& path, std::string_view bytes) override {
    return target_->writeFile(path, bytes);
  }
  FileResult<std::string> readFile(const std::filesystem::path& path, std::size_t maxBytes) override {
    return target_->readFile(path, maxBytes);
  }
  FileResult<std::unique_ptr<InputFile>> openForReading(const std::filesystem::path& path) override {
    return target_->openForReading(path);
  }
  // The returned file object comes straight from the target, so later writes on it bypass this
  // wrapper. To fail in the middle of a file, an override has to return an OutputFile of its own.
  FileResult<std::unique_ptr<OutputFile>> createFile(const std::filesystem::path& path) override {
    return target_->createFile(path);
  }
  std::optional<Error> removeItem(const std::filesystem::path& path) override { return target_->removeItem(path); }
  std::optional<Error> moveItem(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return target_->moveItem(from, to);
  }
  // Steps the target takes inside this call run on the target itself, so a subclass's overrides of
  // other methods do not see them.
  FileResult<std::filesystem::path> zipDirectoryForUploading(const std::filesystem::path& directory) override {
    return target_->zipDirectoryForUploading(directory);
  }
  FileResult<std::uint64_t> sizeOfTree(const std::filesystem::path& directory) override {
    return target_->sizeOfTree(directory);
  }
  FileResult<std::filesystem::path> makeReplacementDirectory(const std::filesystem::path& item) override {
    return target_->makeReplacementDirectory(item);
  }

 protected:
  // For overrides that do their own work and then carry on with the normal call.
  FileSystem& target() { return *target_; }

 private:
  // Shared, so a test can keep its own pointer and inspect the target behind the wrapper.
  std::shared_ptr<FileSystem> target_;
};

}  // namespace klaxo::platform::fake
