#pragma once
// Whether the dashboard's web process is started again after it died. A page that dies
// again and again soon after it starts is caught in a crash loop and is given up; one that
// loaded, answered and then ran a good while starts the count afresh, so that deaths
// spread over a long life (the system's out-of-memory killer, say) never use the count up.
#include <chrono>
#include <optional>

namespace mirel::app::gtk {

class PageRestarts {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Verdict { Restart, GiveUp };

  /// At most `limit` restarts in a row; a page is steady once it has kept running for
  /// `steady_after` since it was ready.
  PageRestarts(int limit, Clock::duration steady_after)
      : limit_(limit), steady_after_(steady_after) {}

  /// The page has loaded and answered; its steady time runs from the first such report
  /// after each start of its process.
  void ready(Clock::time_point now);
  /// The process died: start it again, or give the page up for the rest of the program's life.
  Verdict died(Clock::time_point now);

  [[nodiscard]] bool steady(Clock::time_point now) const;
  /// Restarts since the page was last steady.
  [[nodiscard]] int restarts_in_a_row() const { return restarts_; }
  [[nodiscard]] bool given_up() const { return given_up_; }

 private:
  int limit_;
  Clock::duration steady_after_;
  std::optional<Clock::time_point> ready_at_;
  int restarts_ = 0;
  bool given_up_ = false;
};

}  // namespace mirel::app::gtk
