#pragma once

#include <string_view>

#include "pembra/Rest/Mapping/ResponseDescriptor.h"

namespace klaxo {

// A response descriptor for paged lists whose results are persisted: a
// search ("q") or a do-not-cache ("dnc") request returns a filtered view of
// the list that must not replace the stored pages, so a URL whose query has
// a parameter of either name (any letter case) never matches. Other URLs are
// judged as by an ordinary descriptor.
class CurrentPageResponseDescriptor final : public ResponseDescriptor {
 public:
  using ResponseDescriptor::ResponseDescriptor;

  bool matchesUrl(std::string_view url) const override;
  // The query (the empty text when the URL has none) names "q" or "dnc" at
  // its start or after an "&".
  static bool queryRefusesCaching(std::string_view url);
};

}  // namespace klaxo
