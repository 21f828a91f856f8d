#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ObjectStore.h"
#include "records/AOI.h"

namespace klaxo {

// The text one area adds to the checksum: "<id>,circle,<lng>,<lat>,<radius>"
// with four decimals (rounded) for the coordinates; lng comes before lat.
std::string areaChecksumEntry(std::string_view id, double lng, double lat, std::int32_t radius);

// The checksum the server compares with its own list of the user's areas:
// the MD5 (32 lowercase hex digits) of the entries of areas, concatenated in
// the given order (the store's order, by id). No area: the digest of nothing.
std::string areasChecksum(const std::vector<AOI>& areas);

// The checksum of the stored areas, kept until the store changes, so that a
// presence update re-reads and re-hashes the store only after the areas (or
// anything else in the store) changed. Main queue only, like the store.
class AreaChecksumCache {
 public:
  std::string checksum(const std::shared_ptr<platform::ObjectStore>& store);

 private:
  std::weak_ptr<platform::ObjectStore> store_;
  std::uint64_t generation_ = 0;
  std::optional<std::string> checksum_;
};

}  // namespace klaxo
