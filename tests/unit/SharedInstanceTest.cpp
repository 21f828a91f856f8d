/*
 * Covers the holder of a lazily made shared object: the factory runs on first use, set replaces
 * the instance, and a registry can reset the holders between tests. The weak variant only observes
 * an object owned elsewhere. Static holders are used where the registry-wide reset is tested, and
 * a destruction log shows the order in which instances go.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/SharedInstance.h"

namespace klaxo {
namespace {

struct Named {
  explicit Named(std::string n, std::vector<std::string>* destroyed = nullptr)
      : name(std::move(n)), destroyed(destroyed) {}
  // The log is optional, and when given it must outlive the object, since it is written during
  // destruction.
  ~Named() {
    if (destroyed) destroyed->push_back(name);
  }
  std::string name;
  std::vector<std::string>* destroyed;
};

TEST(SharedInstanceTest, MadeOnceOnFirstUseAndReplacedBySet) {
  int made = 0;
  SharedInstance<Named> shared([&] {
    ++made;
    return std::make_shared<Named>("made");
  });
  // Looking with current() does not run the factory; only get() does.
  EXPECT_EQ(shared.current(), nullptr);
  auto first = shared.get();
  EXPECT_EQ(shared.get(), first);
  EXPECT_EQ(made, 1);
  shared.set(std::make_shared<Named>("set"));
  EXPECT_EQ(shared.get()->name, "set");
  // The replacement came from outside, so the factory count stays at one.
  EXPECT_EQ(made, 1);
}

TEST(SharedInstanceTest, ResetDropsEveryInstanceNewestFirst) {
  // Declared first, so it outlives the instances at the end of the program.
  static std::vector<std::string> destroyed;
  static SharedInstance<Named> older([] { return std::make_shared<Named>("older", &destroyed); });
  static SharedInstance<Named> newer([] { return std::make_shared<Named>("newer", &destroyed); });
  older.get();
  newer.get();
  SharedInstanceRegistry::resetAllForTests();
  EXPECT_EQ(destroyed, (std::vector<std::string>{"newer", "older"}));
  EXPECT_EQ(older.current(), nullptr);
  // A reset empties the holder without disabling it: the next get() runs the factory again.
  EXPECT_EQ(older.get()->name, "older");
}

TEST(SharedInstanceTest, AnInstanceMarkedKeepOutlivesTheResetForTests) {
  static SharedInstance<Named> kept([] { return std::make_shared<Named>("kept"); }, TestReset::Keep);
  static SharedInstance<Named> dropped([] { return std::make_shared<Named>("dropped"); });
  auto before = kept.get();
  dropped.get();
  SharedInstanceRegistry::resetAllForTests();
  // Comparing with the pointer taken earlier shows that it is the same object, not one made anew.
  EXPECT_EQ(kept.current(), before);
  EXPECT_EQ(dropped.current(), nullptr);
}

TEST(SharedInstanceTest, AWeakHolderNeitherMakesNorKeepsTheInstance) {
  SharedInstance<Named, std::weak_ptr<Named>> shared;
  EXPECT_EQ(shared.get(), nullptr);
  auto owner = std::make_shared<Named>("owned elsewhere");
  shared.set(owner);
  EXPECT_EQ(shared.get(), owner);
  // Drops the last strong reference; had the holder kept one, the next get() would still return
  // the object.
  owner.reset();
  EXPECT_EQ(shared.get(), nullptr);
}

TEST(SharedInstanceTest, AFactoryMayUseAnotherSharedInstance) {
  static SharedInstance<Named> inner([] { return std::make_shared<Named>("inner"); });
  // inner.get() runs while outer.get() is still in progress, so making one instance must allow
  // another to be made inside it.
  SharedInstance<Named> outer([] { return std::make_shared<Named>("outer of " + inner.get()->name); });
  EXPECT_EQ(outer.get()->name, "outer of inner");
}

}  // namespace
}  // namespace klaxo
