#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/UrlEncoding.h"

namespace klaxo::signin {

// The fields of a URL's query (or of a form body after "?") as a map, failing
// the test when the query cannot be read.
inline std::map<std::string, std::string> queryOf(const std::string& url) {
  auto fields = parseQuery(url.substr(url.find('?') + 1), 64);
  EXPECT_TRUE(fields.has_value()) << url;
  std::map<std::string, std::string> map;
  if (fields) {
    for (auto& [name, value] : *fields) map.emplace(name, value);
  }
  return map;
}

}  // namespace klaxo::signin
