#include "records/AreaChecksum.h"

#include <cstdio>

#include "base/crypto/Md5.h"
#include "records/AreaStore.h"

namespace klaxo {

namespace {

// Appends one area's entry to text.
void appendEntry(std::string& text, std::string_view id, double lng, double lat, std::int32_t radius) {
  // Two coordinates of at most ~310 digits each, a sign, the radius and the
  // separators fit; the id is appended separately, whatever its length.
  char numbers[700];
  const int length = std::snprintf(numbers, sizeof numbers, ",circle,%.4lf,%.4lf,%d", lng, lat, radius);
  text.append(id);
  text.append(numbers, static_cast<std::size_t>(length > 0 ? length : 0));
}

// The digest is fed in pieces of about this size: one call per entry would
// cost more than the hashing itself.
constexpr std::size_t kDigestChunkBytes = std::size_t{64} * 1024;

}  // namespace

std::string areaChecksumEntry(std::string_view id, double lng, double lat, std::int32_t radius) {
  std::string entry;
  appendEntry(entry, id, lng, lat, radius);
  return entry;
}

std::string areasChecksum(const std::vector<AOI>& areas) {
  crypto::Md5 md5;
  std::string pending;
  pending.reserve(kDigestChunkBytes + 1024);
  for (const auto& area : areas) {
    appendEntry(pending, area.id().value_or(""), area.lng(), area.lat(), area.radius());
    if (pending.size() >= kDigestChunkBytes) {
      md5.update(pending);
      pending.clear();
    }
  }
  md5.update(pending);
  return md5.finishHex();
}

std::string AreaChecksumCache::checksum(const std::shared_ptr<platform::ObjectStore>& store) {
  if (!store) return areasChecksum({});
  const auto generation = store->mainContext().generation();
  if (checksum_ && store_.lock() == store && generation_ == generation) return *checksum_;
  checksum_ = areasChecksum(AreaStore(*store).fetchAll());
  store_ = store;
  generation_ = generation;
  return *checksum_;
}

}  // namespace klaxo
