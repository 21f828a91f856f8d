#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "preferences/TransientDomain.h"
#include "records/TransientAOI.h"

namespace klaxo {

// One record of a page: the server's paged lists hold areas of interest or
// domains.
using PagedRecord = std::variant<std::shared_ptr<TransientAOI>, std::shared_ptr<TransientDomain>>;

// One page of a server list. Value fields only; two pages are the same only
// when they are the same object, so pages are handled through pointers and
// never compared by value. Not shared between threads.
struct PagedResult final {
  // Cursor of the next page; absent on the last page.
  std::optional<std::string> next;
  std::optional<std::string> previous;
  std::vector<PagedRecord> data;
  // Total number of records in the list.
  std::uint64_t total = 0;
  // True when the list continues beyond this page.
  bool partial = false;

  // The records of data of one kind, in page order (the others skipped).
  std::vector<std::shared_ptr<TransientAOI>> areasOfInterest() const;
  std::vector<std::shared_ptr<TransientDomain>> domains() const;

  bool operator==(const PagedResult&) const = delete;
};

}  // namespace klaxo
