#pragma once
// The poll thread: when to refresh, configuration reloads, and the wait for refresh
// requests between passes.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "mirel/app/app.h"
#include "mirel/app/refresh_channel.h"
#include "mirel/snapshot.h"
#include "mirel/time.h"

namespace mirel::app {

/// Longest wait for a refresh request; a request within this many whole seconds after
/// a round's end starts no round.
inline constexpr std::int64_t WAKE_INTERVAL_SECS = 15;

/// How the loop waits between passes; tests make these return at once.
struct PollWaits {
  /// Waits on the channel for at most the given time.
  std::function<RefreshWake(RefreshReceiver&, std::chrono::seconds)> wait;
  /// Sleeps in place of the wait once the channel is closed.
  std::function<void(std::chrono::seconds)> sleep;

  /// The real wait on the channel and the real sleep.
  [[nodiscard]] static PollWaits real();
};

/// When the first round is due: at `now`, unless the cached snapshot is complete and
/// its oldest fetch is less than `poll_secs` whole seconds old; then that fetch plus
/// `poll_secs`.
[[nodiscard]] Time first_due_time(const Snapshot& snapshot, Time now, std::int64_t poll_secs);

class PollLoop {
 public:
  /// Sets the first due time, also as the snapshot's next_refresh_at (not published).
  PollLoop(App& app, RefreshReceiver receiver, PollWaits waits);

  /// One pass: configuration reload when the file's stamp changed, a round when one
  /// is due or asked for, the window-state save, then the wait for a request.
  void run_pass();

  [[noreturn]] void run_forever();

 private:
  void reload_config_if_changed();
  [[nodiscard]] bool round_wanted(Time now) const;

  App& app_;
  RefreshReceiver receiver_;
  PollWaits waits_;
  Time next_due_;
  std::optional<Time> last_round_end_;
  bool woken_by_request_ = false;
};

/// The poll thread's body: sweeps the home folder's abandoned temporaries once, then
/// runs passes; never returns.
[[noreturn]] void poll_loop(App& app, RefreshReceiver receiver);

/// Starts the thread "mirel-poller" running poll_loop; it keeps `app` alive and is
/// never joined. The error text when the thread cannot be started.
[[nodiscard]] Result<void, std::string> start_poll_thread(std::shared_ptr<App> app,
                                                          RefreshReceiver receiver);

}  // namespace mirel::app
