/*
 * Picks one kind of record out of a page's mixed data, with recordsOf's template argument naming
 * the kind.
 */
#include "records/PagedResult.h"

#include "records/RecordsOf.h"

namespace klaxo {
std::vector<std::shared_ptr<TransientAOI>> PagedResult::areasOfInterest() const {
  return recordsOf<TransientAOI>(data);
}

std::vector<std::shared_ptr<TransientDomain>> PagedResult::domains() const { return recordsOf<TransientDomain>(data); }

}  // namespace klaxo
