// SharedGuarded with readers and a writer on threads of their own. Run under
// ThreadSanitizer too (scripts/test.sh): a write in place that is not ordered after a
// reader's last look is reported there even when no reader happens to see it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "mirel/app/guarded.h"

namespace mirel::app {
namespace {

// Cells a writer sets one by one, so that a reader that sees them differ saw a write in
// progress; counts how often the writer had to copy them.
struct Cells {
  explicit Cells(int* copies) : copies(copies) {}
  Cells(const Cells& other) : cells(other.cells), copies(other.copies) { ++*copies; }
  Cells& operator=(const Cells&) = delete;
  std::array<int, 64> cells{};
  int* copies;  // only the writer copies, under the lock
};

// What one reader saw.
struct Looks {
  // How many looks it took, read by the writer as it goes. Relaxed: the only order between
  // the threads is to be the one SharedGuarded makes, or a missing one would go unseen.
  std::atomic<long> taken{0};
  long torn = 0;     // cells of one value that differed
  long changed = 0;  // a kept value that changed while kept
  long older = 0;    // a value older than one seen before
};

void read_until(SharedGuarded<Cells>& guarded, const std::atomic<bool>& stop, Looks& looks) {
  int newest = 0;
  while (!stop.load(std::memory_order_acquire)) {
    {
      const std::shared_ptr<const Cells> kept = guarded.share();
      const std::array<int, 64> first = kept->cells;
      for (int cell : first) looks.torn += cell != first[0];
      if (first[0] < newest) ++looks.older;
      newest = first[0];
      std::this_thread::yield();  // the writer's turn while the value is kept
      looks.changed += kept->cells != first;
    }
    looks.taken.fetch_add(1, std::memory_order_relaxed);
    std::this_thread::yield();  // and while it is not
  }
}

TEST(SharedGuardedAcrossThreads, KeptValuesStayWholeAndUnchangedWhileAWriterChangesTheValue) {
  int copies = 0;
  SharedGuarded<Cells> guarded{Cells(&copies)};
  std::atomic<bool> stop{false};
  std::array<Looks, 2> looks;
  std::vector<std::thread> readers;
  for (Looks& mine : looks) {
    readers.emplace_back([&guarded, &stop, &mine] { read_until(guarded, stop, mine); });
  }

  // Many writes, and each way of writing many times: in place while no reader keeps the
  // value, on a copy of the writer's own while one does; and a look of each reader.
  constexpr int kWrites = 5000;
  constexpr int kEach = 100;
  int in_place = 0;
  int on_copy = 0;
  const auto each_looked = [&looks] {
    return std::all_of(looks.begin(), looks.end(), [](const Looks& seen) {
      return seen.taken.load(std::memory_order_relaxed) > 0;
    });
  };
  for (int generation = 1;
       generation <= kWrites || in_place < kEach || on_copy < kEach || !each_looked();
       ++generation) {
    const int copies_before = copies;
    {
      auto locked = guarded.lock();
      for (int& cell : locked->cells) cell = generation;
    }
    ++(copies == copies_before ? in_place : on_copy);
  }
  stop.store(true, std::memory_order_release);
  for (std::thread& reader : readers) reader.join();

  for (const Looks& seen : looks) {
    EXPECT_EQ(seen.torn, 0);
    EXPECT_EQ(seen.changed, 0);
    EXPECT_EQ(seen.older, 0);
  }
}

}  // namespace
}  // namespace mirel::app
