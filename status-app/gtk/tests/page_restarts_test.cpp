/*
 * Tests PageRestarts, which decides after each death of the page whether to restart it or give up.
 * Each case in kLives is a timeline of ready reports and deaths, replayed with a limit of 3
 * restarts in a row and 60 s of steady running. A death that comes at least 60 s after the first
 * ready report of its start resets the count. Deaths before any ready report, or sooner after it,
 * add to the count, and the fourth such death in a row gives up.
 */
#include "page/page_restarts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirel::app::gtk {
namespace {

using namespace std::chrono_literals;
using Verdict = PageRestarts::Verdict;

// One step of a page's life, `at` seconds after the program started.
struct Step {
  enum Kind { Ready, Dies } kind;
  int at;
  // Only Dies steps are checked against this; Ready steps ignore it.
  Verdict expected = Verdict::Restart;  // for Dies
};

struct LifeCase {
  const char* name;
  std::vector<Step> steps;
  bool given_up;
};

// Limit 3, steady after 60 s.
const LifeCase kLives[] = {
    {"a_crash_loop_before_the_page_is_ready_is_given_up_at_the_fourth_death",
     {{Step::Dies, 1}, {Step::Dies, 2}, {Step::Dies, 3}, {Step::Dies, 4, Verdict::GiveUp}},
     true},
    {"deaths_soon_after_each_ready_page_count_in_a_row",
     {{Step::Ready, 0},
      {Step::Dies, 20},
      {Step::Ready, 21},
      {Step::Dies, 40},
      {Step::Ready, 41},
      {Step::Dies, 60},
      {Step::Ready, 61},
      {Step::Dies, 80, Verdict::GiveUp}},
     true},
    {"a_page_that_ran_a_minute_after_it_was_ready_starts_the_count_again",
     {{Step::Ready, 0},
      {Step::Dies, 61},
      {Step::Ready, 62},
      {Step::Dies, 123},
      {Step::Ready, 124},
      {Step::Dies, 185},
      {Step::Ready, 186},
      {Step::Dies, 247},
      {Step::Ready, 248},
      {Step::Dies, 309},
      {Step::Ready, 310},
      {Step::Dies, 371}},
     false},
    {"three_quick_deaths_then_a_steady_run_leave_the_full_count",
     {{Step::Dies, 1},
      {Step::Dies, 2},
      {Step::Dies, 3},
      {Step::Ready, 4},
      {Step::Dies, 70},
      {Step::Dies, 71},
      {Step::Dies, 72},
      {Step::Dies, 73, Verdict::GiveUp}},
     true},
    {"time_alive_before_the_page_was_ready_does_not_count",
     {{Step::Dies, 100}, {Step::Dies, 200}, {Step::Dies, 300}, {Step::Dies, 400, Verdict::GiveUp}},
     true},
    {"the_steady_time_runs_from_the_first_ready_report_of_each_start",
     {{Step::Ready, 0},
      {Step::Dies, 61},
      {Step::Ready, 62},
      {Step::Ready, 100},  // a later report does not move the start
      {Step::Dies, 125},
      {Step::Dies, 126},
      {Step::Dies, 127},
      {Step::Dies, 128, Verdict::GiveUp}},
     true},
};

// In the sixth case, ready at 62 s and death at 125 s is 63 s of steady running, so the count
// resets and deaths at 126 s and 127 s are restarts 2 and 3. The one at 128 s gives up. Had the
// report at 100 s moved the start, 125 s would be only 25 s.
TEST(PageRestarts, RestartsUntilThePageKeepsDyingSoonAfterItStarts) {
  for (const auto& life : kLives) {
    SCOPED_TRACE(life.name);
    PageRestarts restarts(3, 60s);
    // The clock's zero point; every step is an offset in seconds from it.
    const auto start = PageRestarts::Clock::time_point{};
    for (const Step& step : life.steps) {
      const auto now = start + std::chrono::seconds(step.at);
      if (step.kind == Step::Ready) {
        restarts.ready(now);
      } else {
        EXPECT_EQ(restarts.died(now), step.expected) << "death at " << step.at;
      }
    }
    EXPECT_EQ(restarts.given_up(), life.given_up);
  }
}

TEST(PageRestarts, OnceGivenUpStaysGivenUp) {
  // A limit of 0 turns the very first death into GiveUp.
  PageRestarts restarts(0, 1s);
  const auto start = PageRestarts::Clock::time_point{};
  EXPECT_EQ(restarts.died(start), Verdict::GiveUp);
  restarts.ready(start + 1s);
  // Once given up, neither a ready report nor an hour of running counts as steady.
  EXPECT_FALSE(restarts.steady(start + 1h));
  EXPECT_EQ(restarts.died(start + 2h), Verdict::GiveUp);
}

TEST(PageRestarts, SteadyOnceTheTimeSinceReadyHasPassed) {
  PageRestarts restarts(3, 60s);
  const auto start = PageRestarts::Clock::time_point{};
  EXPECT_FALSE(restarts.steady(start + 1h));  // never ready
  restarts.ready(start);
  EXPECT_FALSE(restarts.steady(start + 59s));
  EXPECT_TRUE(restarts.steady(start + 60s));
  // 61 s after ready is past the 60 s, so the count starts again and this death is restart 1 in a
  // row.
  EXPECT_EQ(restarts.died(start + 61s), Verdict::Restart);
  EXPECT_EQ(restarts.restarts_in_a_row(), 1);
  // The death clears the ready time, so steadiness waits for the new process's own report.
  EXPECT_FALSE(restarts.steady(start + 1h));  // the new process has not reported yet
}

}  // namespace
}  // namespace mirel::app::gtk
