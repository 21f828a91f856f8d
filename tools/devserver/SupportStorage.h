#pragma once

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace klaxo::devserver {

// One archive posted to the support storage.
struct SupportUpload {
  std::uint64_t id = 0;
  std::string path;      // where it was posted
  std::string acl;       // the "acl" field
  std::string key;       // the "key" field: "incoming/<file name>"
  std::string fileName;  // the file part's file name
  std::string contentType;
  std::string bytes;

  // Everything but the bytes, with their size.
  nlohmann::json toJson() const;
};

// The support storage: the archives posted with the browser-form upload,
// newest last; the oldest go when more than kMaxKept are held.
// Thread safety: every method may be called from any thread.
class SupportStorage {
 public:
  static constexpr std::size_t kMaxKept = 32;
  // Largest request body the server reads (it answers 413 beyond).
  static constexpr std::size_t kMaxFormBytes = std::size_t{256} << 20;

  std::uint64_t add(SupportUpload upload);
  std::vector<SupportUpload> all() const;
  std::optional<SupportUpload> find(std::uint64_t id) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<SupportUpload> uploads_;
  std::uint64_t nextId_ = 1;
};

}  // namespace klaxo::devserver
