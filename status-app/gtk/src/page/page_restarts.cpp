/*
 * Counts the page process's restarts in a row, clearing the count when it dies after being steady,
 * and gives up for good past the limit.
 */
#include "page/page_restarts.h"

namespace mirel::app::gtk {

void PageRestarts::ready(Clock::time_point now) {
  if (!ready_at_ && !given_up_) ready_at_ = now;
}

bool PageRestarts::steady(Clock::time_point now) const {
  return ready_at_ && now - *ready_at_ >= steady_after_;
}

PageRestarts::Verdict PageRestarts::died(Clock::time_point now) {
  if (steady(now)) restarts_ = 0;
  ready_at_.reset();
  if (!given_up_ && restarts_ < limit_) {
    ++restarts_;
    return Verdict::Restart;
  }
  // From here on every death gives up and ready() records nothing.
  given_up_ = true;
  return Verdict::GiveUp;
}

}  // namespace mirel::app::gtk
