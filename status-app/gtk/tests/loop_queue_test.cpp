/*
 * Tests that LoopQueue runs jobs on the thread that turns its GMainContext. Requests and queries
 * from other threads run in each thread's call order, and a query blocks its caller until its
 * value comes back. Calls made on the test's own thread, which runs the loop, return the job's
 * real result at once, and after close every call fails with kLoopEnded. The fixture owns a fresh
 * context and loop. run_loop makes that context the thread default while the loop runs, and
 * quit_loop ends it through the queue itself.
 */
#include "loop_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace mirel::app::gtk {
namespace {

// A loop on a context of its own, run by the test's thread.
class LoopQueueTest : public ::testing::Test {
 protected:
  LoopQueueTest()
      : context_(g_main_context_new()),
        loop_(g_main_loop_new(context_, FALSE)),
        queue_(std::make_unique<LoopQueue>(context_)) {}
  ~LoopQueueTest() override {
    // The queue was built on context_, so it goes before the loop and context are released.
    queue_.reset();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  /// Runs the loop until `quit` is queued by someone.
  void run_loop() {
    // Pushing makes context_ this thread's default only while the loop runs; popping afterwards
    // leaves the thread as it was.
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  }
  // Quitting goes through the queue, so it runs after every job the same caller queued before it;
  // the first test relies on this to see all 200 entries before run_loop returns.
  ShellResult quit_loop() {
    return queue_->request([this]() -> ShellResult {
      g_main_loop_quit(loop_);
      return {};
    });
  }

  GMainContext* context_;
  GMainLoop* loop_;
  std::unique_ptr<LoopQueue> queue_;
};

TEST_F(LoopQueueTest, RequestsFromOneThreadRunInCallOrderOnTheLoopThread) {
  const auto loop_thread = std::this_thread::get_id();
  std::vector<int> order;
  std::atomic<bool> all_on_loop = true;
  std::thread caller([&] {
    for (int i = 0; i < 200; ++i) {
      ASSERT_TRUE(queue_->request([&, i]() -> ShellResult {
        if (std::this_thread::get_id() != loop_thread) all_on_loop = false;
        order.push_back(i);
        return {};
      }));
    }
    ASSERT_TRUE(quit_loop());
  });
  run_loop();
  caller.join();
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(all_on_loop);
}

TEST_F(LoopQueueTest, QueriesWaitForTheirValueAfterEarlierRequests) {
  int value = 0;
  ShellValue<int> seen = fail(std::string("not asked"));
  std::thread caller([&] {
    (void)queue_->request([&]() -> ShellResult {
      value = 41;
      return {};
    });
    // The query is queued behind the request, so it sees 41 and answers 41 + 1 = 42.
    seen = queue_->query<int>([&]() -> ShellValue<int> { return value + 1; });
    (void)quit_loop();
  });
  run_loop();
  caller.join();
  EXPECT_EQ(seen.value(), 42);
}

TEST_F(LoopQueueTest, OnTheLoopThreadEverythingRunsAtOnce) {
  int runs = 0;
  auto done = queue_->request([&]() -> ShellResult {
    ++runs;
    return fail(std::string("refused"));
  });
  // Had the request been queued instead of run, done would hold a success and not the job's own
  // error.
  EXPECT_EQ(done.error(), "refused");  // the real result, not a queued success
  // The request left runs at 1, and the query raises it to 2 and returns it straight away.
  EXPECT_EQ(queue_->query<int>([&]() -> ShellValue<int> { return ++runs; }).value(), 2);
}

TEST_F(LoopQueueTest, AfterTheLoopEndsEveryCallFailsAtOnce) {
  queue_->close();
  std::thread caller([&] {
    EXPECT_EQ(queue_->request([]() -> ShellResult { return {}; }).error(), kLoopEnded);
    EXPECT_EQ(queue_->query<int>([]() -> ShellValue<int> { return 1; }).error(), kLoopEnded);
  });
  caller.join();
}

TEST_F(LoopQueueTest, AWaiterLearnsOfTheEndWhenItsQueryIsDropped) {
  // The loop never runs: the query sits in the queue until the queue closes.
  std::atomic<bool> queued = false;
  // seen starts as a value, so only the kLoopEnded error from the dropped or refused query can
  // make the check pass.
  ShellValue<int> seen = 0;
  std::thread caller([&] {
    queued = true;
    seen = queue_->query<int>([]() -> ShellValue<int> { return 1; });
  });
  while (!queued) std::this_thread::yield();
  // Closing either drops the waiting query or refuses it; both answer with the end.
  queue_->close();
  caller.join();
  EXPECT_EQ(seen.error(), kLoopEnded);
}

TEST_F(LoopQueueTest, CallsFromManyThreadsKeepEachThreadsOrder) {
  constexpr int kThreads = 4;
  constexpr int kCalls = 100;
  std::vector<std::vector<int>> seen(kThreads);
  std::vector<std::thread> callers;
  std::atomic<int> finished = 0;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        // Every tenth call (i = 9, 19, … 99) is a blocking query mixed among queued requests. The
        // last call, i = 99, is a query, so all of a thread's jobs have run before it counts
        // itself finished.
        if (i % 10 == 9) {
          (void)queue_->query<int>([&, t, i]() -> ShellValue<int> {
            seen[t].push_back(i);
            return i;
          });
        } else {
          (void)queue_->request([&, t, i]() -> ShellResult {
            seen[t].push_back(i);
            return {};
          });
        }
      }
      // Only the last thread to finish queues the quit, so the loop ends after every thread's
      // calls.
      if (++finished == kThreads) (void)quit_loop();
    });
  }
  run_loop();
  for (auto& caller : callers) caller.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kCalls));
    for (int i = 0; i < kCalls; ++i) EXPECT_EQ(seen[t][i], i);
  }
}

}  // namespace
}  // namespace mirel::app::gtk
