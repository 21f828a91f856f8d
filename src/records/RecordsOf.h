#pragma once

#include <memory>
#include <variant>
#include <vector>

namespace klaxo {

// The records of one class among records of several classes held as variants
// of shared pointers (a page's data, what a mapping produced), in order.
template <class Record, class Variant>
std::vector<std::shared_ptr<Record>> recordsOf(const std::vector<Variant>& records) {
  std::vector<std::shared_ptr<Record>> matching;
  for (const auto& record : records) {
    if (const auto* pointer = std::get_if<std::shared_ptr<Record>>(&record)) matching.push_back(*pointer);
  }
  return matching;
}

}  // namespace klaxo
