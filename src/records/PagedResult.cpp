#include "records/PagedResult.h"

namespace klaxo {
namespace {

template <class Record>
std::vector<std::shared_ptr<Record>> recordsOf(const std::vector<PagedRecord>& data) {
  std::vector<std::shared_ptr<Record>> records;
  for (const auto& entry : data) {
    if (const auto* record = std::get_if<std::shared_ptr<Record>>(&entry)) records.push_back(*record);
  }
  return records;
}

}  // namespace

std::vector<std::shared_ptr<TransientAOI>> PagedResult::areasOfInterest() const {
  return recordsOf<TransientAOI>(data);
}

std::vector<std::shared_ptr<TransientDomain>> PagedResult::domains() const { return recordsOf<TransientDomain>(data); }

}  // namespace klaxo
