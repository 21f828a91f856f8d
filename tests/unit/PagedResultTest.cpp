/*
 * A page of mixed records is split into typed lists that share its objects and keep its order: a1,
 * a domain, a2 gives areas a1 and a2 and one domain.
 */
#include <gtest/gtest.h>

#include "records/PagedResult.h"

namespace klaxo {
namespace {

TEST(PagedResultTest, TypedViewsKeepPageOrder) {
  PagedResult page;
  auto first = std::make_shared<TransientAOI>();
  first->id = "a1";
  auto domain = std::make_shared<TransientDomain>();
  auto second = std::make_shared<TransientAOI>();
  second->id = "a2";
  page.data = {first, domain, second};
  const auto areas = page.areasOfInterest();
  ASSERT_EQ(areas.size(), 2u);
  EXPECT_EQ(areas[0], first);
  EXPECT_EQ(areas[1], second);
  EXPECT_EQ(page.domains(), std::vector<std::shared_ptr<TransientDomain>>{domain});
}

}  // namespace
}  // namespace klaxo
