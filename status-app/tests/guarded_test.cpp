#include "mirel/app/guarded.h"

#include <gtest/gtest.h>

#include <memory>

namespace mirel::app {
namespace {

// A value that counts how often it was copied.
struct Counted {
  explicit Counted(int v) : value(v) {}
  Counted(const Counted& other) : value(other.value), copies(other.copies) { ++*copies; }
  Counted(Counted&&) = default;
  Counted& operator=(const Counted&) = delete;
  int value = 0;
  std::shared_ptr<int> copies = std::make_shared<int>(0);
};

TEST(SharedGuarded, AKeptValueStaysAsItWasWhileAWriterChangesItsOwnCopy) {
  SharedGuarded<Counted> guarded(Counted(1));
  const auto kept = guarded.share();
  guarded.lock()->value = 2;
  guarded.lock()->value += 1;  // the writer's copy is its own now: no second copy
  EXPECT_EQ(kept->value, 1);
  EXPECT_EQ(guarded.share()->value, 3);
  EXPECT_EQ(*kept->copies, 1);
}

TEST(SharedGuarded, NothingIsCopiedForReadersOrForWritesNobodyKeeps) {
  SharedGuarded<Counted> guarded(Counted(1));
  const auto copies = guarded.share()->copies;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(guarded.share()->value, i + 1);
    const auto first = guarded.share();
    const auto second = guarded.share();
    EXPECT_EQ(first.get(), second.get());
    guarded.lock()->value = first->value + 1;  // both readers still keep it: one copy
  }
  EXPECT_EQ(*copies, 3);
  // Once the readers let go, writes change the value in place.
  guarded.lock()->value = 7;
  guarded.lock()->value = 8;
  EXPECT_EQ(*copies, 3);
  EXPECT_EQ(guarded.share()->value, 8);
}

}  // namespace
}  // namespace mirel::app
