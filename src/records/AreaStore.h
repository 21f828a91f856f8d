#pragma once

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/ObjectStore.h"
#include "records/AOI.h"
#include "records/TransientAOI.h"

namespace klaxo {

// The stored "AOI" entities of the store's main context.
// Thread safety: main queue only, like the context.
class AreaStore {
 public:
  explicit AreaStore(platform::ObjectStore& store) : store_(store) {}

  // Every stored area, by id in byte order; empty (logged) when the store cannot be read.
  std::vector<AOI> fetchAll();
  // The area with identifier; none when there is none, more than one (logged)
  // or the store cannot be read (logged).
  std::optional<AOI> fetchById(const std::string& identifier);

  struct Replaced {
    std::vector<AOI> areas;               // as fetchAll lists them after the change
    std::unordered_set<std::string> ids;  // the ids of areas
    // What the change did, for the log: areas inserted, kept areas whose
    // values changed, stored areas deleted.
    std::size_t added = 0;
    std::size_t changed = 0;
    std::size_t removed = 0;
  };
  // Makes the stored areas those of records, in one save: kept areas are
  // changed in place (a record without a name keeps the stored name), others
  // deleted, new ones inserted. A later record replaces an earlier one with
  // the same id; a record without a usable id is skipped (logged). When the
  // save fails the changes stay in the context for the next save.
  Replaced replaceAll(const std::vector<TransientAOI>& records);

 private:
  platform::ObjectStore& store_;
};

}  // namespace klaxo
