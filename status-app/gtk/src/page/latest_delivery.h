#pragma once
// Carries to the page the events of which only the newest payload matters (the whole
// snapshot): per event at most one delivery waits, a newer one replaces it, and the next
// goes only once the page has run the one before and then rested for twice as long as
// that took. However slowly the page takes them, neither the loop's queue nor the page's
// process piles them up, and the page stays free for the user most of the time. A delivery
// may be several scripts (a large payload in pieces): each goes once the page has run the
// one before, so whatever else the page was asked meanwhile is answered in between.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "loop_queue.h"

namespace mirel::app::gtk {

/// After a script that kept the page busy for some time, the next of its event waits until
/// this many times that time has passed.
inline constexpr int kPageRestFactor = 2;

class LatestDelivery {
 public:
  using Clock = std::chrono::steady_clock;
  /// Runs `script` in the page, on the loop thread; calls `done` on the loop thread once
  /// the page has run it or it failed, also at once.
  using Deliver = std::function<void(const std::string& script, std::function<void()> done)>;
  /// Runs `job` on the loop thread once `delay` has passed.
  using Later = std::function<void(std::chrono::milliseconds delay, std::function<void()> job)>;

  LatestDelivery(LoopQueue& queue, Deliver deliver, std::function<Clock::time_point()> clock,
                 Later later);
  LatestDelivery(const LatestDelivery&) = delete;
  LatestDelivery& operator=(const LatestDelivery&) = delete;
  ~LatestDelivery() = default;

  /// From any thread: `scripts`, run in order, become the delivery waiting for `event`, in
  /// place of any earlier one not yet begun. Fails when the loop has ended.
  ShellResult offer(const std::string& event, std::vector<std::string> scripts);
  ShellResult offer(const std::string& event, std::string script) {
    return offer(event, std::vector<std::string>{std::move(script)});
  }

 private:
  struct Slot {
    std::optional<std::vector<std::string>> waiting;
    std::vector<std::string> sending;  // the delivery under way; never an empty one
    std::size_t next_script = 0;       // of `sending`
    bool scheduled = false;            // a job on the loop queue will send `waiting`
    bool resting = false;              // a timer will send `waiting` once the page has rested
    Clock::time_point sent{};
    Clock::time_point rested{};  // the next may go from then on
    /// The page has not finished the delivery begun last.
    [[nodiscard]] bool in_flight() const { return !sending.empty(); }
  };
  struct Shared {
    Deliver deliver;
    std::function<Clock::time_point()> clock;
    Later later;
    std::mutex mutex;
    std::map<std::string, Slot, std::less<>> slots;
  };

  static void send_next(const std::shared_ptr<Shared>& shared, const std::string& event);
  static void send_script(const std::shared_ptr<Shared>& shared, const std::string& event);

  LoopQueue& queue_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace mirel::app::gtk
