/*
 * Keeps posted uploads in memory, numbered in order of arrival, with each access under mutex_.
 */
#include "SupportStorage.h"

namespace klaxo::devserver {

nlohmann::json SupportUpload::toJson() const {
  return {{"id", id},
          {"path", path},
          {"acl", acl},
          {"key", key},
          {"fileName", fileName},
          {"contentType", contentType},
          {"size", bytes.size()}};
}

std::uint64_t SupportStorage::add(SupportUpload upload) {
  std::lock_guard lock(mutex_);
  upload.id = nextId_++;
  uploads_.push_back(std::move(upload));
  // The new upload sits at the back, so erasing the front drops the oldest: the 33rd add leaves
  // ids 2 to 33.
  if (uploads_.size() > kMaxKept) uploads_.erase(uploads_.begin());
  return uploads_.back().id;
}

std::vector<SupportUpload> SupportStorage::all() const {
  std::lock_guard lock(mutex_);
  return uploads_;
}

std::optional<SupportUpload> SupportStorage::find(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  for (const auto& upload : uploads_) {
    if (upload.id == id) return upload;
  }
  return std::nullopt;
}

// nextId_ runs on, so an id from before the clear is not given out again.
void SupportStorage::clear() {
  std::lock_guard lock(mutex_);
  uploads_.clear();
}

}  // namespace klaxo::devserver
