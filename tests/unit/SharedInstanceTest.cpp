#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/SharedInstance.h"

namespace klaxo {
namespace {

std::vector<std::string>& destroyed() {
  static std::vector<std::string> names;
  return names;
}

struct Named {
  explicit Named(std::string n) : name(std::move(n)) {}
  ~Named() { destroyed().push_back(name); }
  std::string name;
};

TEST(SharedInstanceTest, MadeOnceOnFirstUseAndReplacedBySet) {
  int made = 0;
  SharedInstance<Named> shared([&] {
    ++made;
    return std::make_shared<Named>("made");
  });
  EXPECT_EQ(shared.current(), nullptr);
  auto first = shared.get();
  EXPECT_EQ(shared.get(), first);
  EXPECT_EQ(made, 1);
  shared.set(std::make_shared<Named>("set"));
  EXPECT_EQ(shared.get()->name, "set");
  EXPECT_EQ(made, 1);
}

TEST(SharedInstanceTest, ResetDropsEveryInstanceNewestFirst) {
  static SharedInstance<Named> older([] { return std::make_shared<Named>("older"); });
  static SharedInstance<Named> newer([] { return std::make_shared<Named>("newer"); });
  older.get();
  newer.get();
  destroyed().clear();
  SharedInstanceRegistry::resetAllForTests();
  EXPECT_EQ(destroyed(), (std::vector<std::string>{"newer", "older"}));
  EXPECT_EQ(older.current(), nullptr);
  EXPECT_EQ(older.get()->name, "older");
}

TEST(SharedInstanceTest, AWeakHolderNeitherMakesNorKeepsTheInstance) {
  SharedInstance<Named, std::weak_ptr<Named>> shared;
  EXPECT_EQ(shared.get(), nullptr);
  auto owner = std::make_shared<Named>("owned elsewhere");
  shared.set(owner);
  EXPECT_EQ(shared.get(), owner);
  owner.reset();
  EXPECT_EQ(shared.get(), nullptr);
}

TEST(SharedInstanceTest, AFactoryMayUseAnotherSharedInstance) {
  static SharedInstance<Named> inner([] { return std::make_shared<Named>("inner"); });
  SharedInstance<Named> outer([] { return std::make_shared<Named>("outer of " + inner.get()->name); });
  EXPECT_EQ(outer.get()->name, "outer of inner");
}

}  // namespace
}  // namespace klaxo
