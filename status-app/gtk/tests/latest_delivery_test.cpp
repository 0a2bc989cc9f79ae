#include "page/latest_delivery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

namespace mirel::app::gtk {
namespace {

// A page that takes scripts as slowly as the test says: each delivery waits in `pending`
// until the test finishes it.
class LatestDeliveryTest : public ::testing::Test {
 protected:
  LatestDeliveryTest()
      : context_(g_main_context_new()),
        queue_(std::make_unique<LoopQueue>(context_)),
        delivery_(std::make_unique<LatestDelivery>(
            *queue_,
            [this](const std::string& script, std::function<void()> done) {
              delivered_.push_back(script);
              pending_.push_back(std::move(done));
            },
            [this] { return now_; }, later())) {}
  ~LatestDeliveryTest() override {
    delivery_.reset();
    queue_.reset();
    g_main_context_unref(context_);
  }

  /// Timers as the test's own list, run when the test says.
  LatestDelivery::Later later() {
    return [this](std::chrono::milliseconds delay, std::function<void()> job) {
      timers_.push_back({delay, std::move(job)});
    };
  }
  /// Runs the timers set so far, as if their time had come.
  void run_timers() {
    auto timers = std::move(timers_);
    timers_.clear();
    for (auto& timer : timers) timer.second();
  }

  /// Runs what the loop has to do now.
  void run_pending_jobs() {
    while (g_main_context_iteration(context_, FALSE)) {
    }
  }
  /// The page finishes the oldest script it was given.
  void page_finishes() {
    ASSERT_FALSE(pending_.empty());
    auto done = std::move(pending_.front());
    pending_.erase(pending_.begin());
    done();
  }

  GMainContext* context_;
  std::unique_ptr<LoopQueue> queue_;
  std::unique_ptr<LatestDelivery> delivery_;
  std::vector<std::string> delivered_;
  std::vector<std::function<void()>> pending_;
  LatestDelivery::Clock::time_point now_{};
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers_;
};

TEST_F(LatestDeliveryTest, WhileThePageIsBusyOnlyTheNewestWaits) {
  ASSERT_TRUE(delivery_->offer("snap", "s0"));
  for (int i = 1; i <= 100; ++i) ASSERT_TRUE(delivery_->offer("snap", "s" + std::to_string(i)));
  EXPECT_EQ(delivered_, std::vector<std::string>{"s0"});
  page_finishes();
  EXPECT_EQ(delivered_, (std::vector<std::string>{"s0", "s100"}));
  page_finishes();
  EXPECT_EQ(delivered_.size(), 2u);  // nothing left over
  ASSERT_TRUE(delivery_->offer("snap", "s101"));
  EXPECT_EQ(delivered_, (std::vector<std::string>{"s0", "s100", "s101"}));
}

TEST_F(LatestDeliveryTest, ThePageRestsTwiceAsLongAsTheLastScriptKeptItBusy) {
  ASSERT_TRUE(delivery_->offer("snap", "s0"));
  ASSERT_TRUE(delivery_->offer("snap", "s1"));
  now_ += std::chrono::milliseconds(100);
  page_finishes();  // s0 took 100 ms
  EXPECT_EQ(delivered_, std::vector<std::string>{"s0"});
  ASSERT_EQ(timers_.size(), 1u);
  EXPECT_EQ(timers_[0].first, std::chrono::milliseconds(200));
  ASSERT_TRUE(delivery_->offer("snap", "s2"));  // replaces s1 while the page rests
  EXPECT_EQ(timers_.size(), 1u);
  now_ += std::chrono::milliseconds(200);
  run_timers();
  EXPECT_EQ(delivered_, (std::vector<std::string>{"s0", "s2"}));
  // Quickly run, quickly followed: a script that took no time leaves no rest.
  page_finishes();
  ASSERT_TRUE(delivery_->offer("snap", "s3"));
  EXPECT_EQ(delivered_, (std::vector<std::string>{"s0", "s2", "s3"}));
  EXPECT_TRUE(timers_.empty());
}

TEST_F(LatestDeliveryTest, OffersFromAnotherThreadQueueAtMostOneJob) {
  std::thread worker([&] {
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(delivery_->offer("snap", "s" + std::to_string(i)));
  });
  worker.join();
  run_pending_jobs();
  EXPECT_EQ(delivered_, std::vector<std::string>{"s999"});
}

TEST_F(LatestDeliveryTest, EventsDoNotReplaceEachOther) {
  ASSERT_TRUE(delivery_->offer("snap", "s0"));
  ASSERT_TRUE(delivery_->offer("other", "o0"));
  ASSERT_TRUE(delivery_->offer("other", "o1"));
  EXPECT_EQ(delivered_, (std::vector<std::string>{"s0", "o0"}));
  page_finishes();  // s0
  EXPECT_EQ(delivered_.size(), 2u);
  page_finishes();  // o0
  EXPECT_EQ(delivered_, (std::vector<std::string>{"s0", "o0", "o1"}));
}

TEST_F(LatestDeliveryTest, ADeliveryInPiecesGoesOnePieceAtATimeAndRestsAfterTheLast) {
  ASSERT_TRUE(delivery_->offer("snap", std::vector<std::string>{"a0", "a1", "a2"}));
  ASSERT_TRUE(delivery_->offer("other", "o0"));
  EXPECT_EQ(delivered_, (std::vector<std::string>{"a0", "o0"}));
  // A newer delivery offered halfway waits for the whole of the one under way.
  ASSERT_TRUE(delivery_->offer("snap", std::vector<std::string>{"b0", "b1"}));
  now_ += std::chrono::milliseconds(10);
  page_finishes();  // a0
  EXPECT_EQ(delivered_, (std::vector<std::string>{"a0", "o0", "a1"}));
  page_finishes();  // o0
  now_ += std::chrono::milliseconds(20);
  page_finishes();  // a1
  EXPECT_EQ(delivered_, (std::vector<std::string>{"a0", "o0", "a1", "a2"}));
  EXPECT_TRUE(timers_.empty());
  now_ += std::chrono::milliseconds(20);
  page_finishes();  // a2: the delivery took 50 ms from its first piece
  ASSERT_EQ(timers_.size(), 1u);
  EXPECT_EQ(timers_[0].first, std::chrono::milliseconds(100));
  now_ += std::chrono::milliseconds(100);
  run_timers();
  EXPECT_EQ(delivered_, (std::vector<std::string>{"a0", "o0", "a1", "a2", "b0"}));
  page_finishes();
  page_finishes();
  EXPECT_EQ(delivered_.back(), "b1");
  EXPECT_TRUE(pending_.empty());
}

TEST_F(LatestDeliveryTest, APageThatFinishesAtOnceGetsEveryScript) {
  delivery_ = std::make_unique<LatestDelivery>(
      *queue_,
      [this](const std::string& script, std::function<void()> done) {
        delivered_.push_back(script);
        done();
      },
      [this] { return now_; }, later());
  for (const char* script : {"a", "b", "c"}) ASSERT_TRUE(delivery_->offer("snap", script));
  ASSERT_TRUE(delivery_->offer("snap", std::vector<std::string>{"d0", "d1", "d2"}));
  EXPECT_EQ(delivered_, (std::vector<std::string>{"a", "b", "c", "d0", "d1", "d2"}));
}

TEST_F(LatestDeliveryTest, APageThatFinishesAfterTheShellIsGoneIsHarmless) {
  ASSERT_TRUE(delivery_->offer("snap", "s0"));
  ASSERT_TRUE(delivery_->offer("snap", "s1"));
  delivery_.reset();
  page_finishes();
  EXPECT_EQ(delivered_, std::vector<std::string>{"s0"});
}

TEST_F(LatestDeliveryTest, AfterTheLoopEndsOffersFail) {
  queue_->close();
  std::thread worker([&] { EXPECT_EQ(delivery_->offer("snap", "s0").error(), kLoopEnded); });
  worker.join();
  EXPECT_TRUE(delivered_.empty());
}

}  // namespace
}  // namespace mirel::app::gtk
