#pragma once
// Carries to the page the events of which only the newest payload matters (the whole
// snapshot): per event at most one script waits, a newer one replaces it, and the next
// goes only once the page has run the one before. However slowly the page takes them,
// neither the loop's queue nor the page's process piles them up.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "loop_queue.h"

namespace mirel::app::gtk {

class LatestDelivery {
 public:
  /// Runs `script` in the page, on the loop thread; calls `done` on the loop thread once
  /// the page has run it or it failed, also at once.
  using Deliver = std::function<void(const std::string& script, std::function<void()> done)>;

  LatestDelivery(LoopQueue& queue, Deliver deliver);
  LatestDelivery(const LatestDelivery&) = delete;
  LatestDelivery& operator=(const LatestDelivery&) = delete;
  ~LatestDelivery() = default;

  /// From any thread: `script` becomes the one waiting for `event`, in place of any
  /// earlier one not yet delivered. Fails when the loop has ended.
  ShellResult offer(const std::string& event, std::string script);

 private:
  struct Slot {
    std::optional<std::string> waiting;
    bool scheduled = false;  // a job on the loop queue will send `waiting`
    bool in_flight = false;  // the page has not finished the one sent last
  };
  struct Shared {
    Deliver deliver;
    std::mutex mutex;
    std::map<std::string, Slot, std::less<>> slots;
  };

  static void send_next(const std::shared_ptr<Shared>& shared, const std::string& event);

  LoopQueue& queue_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace mirel::app::gtk
