#include "mirel/app/poll_loop.h"

#include <algorithm>
#include <limits>
#include <string>
#include <thread>
#include <utility>

#include "mirel/app/home_temporaries.h"
#include "mirel/app/meta.h"
#include "mirel/app/named_thread.h"
#include "mirel/app/publish.h"
#include "mirel/app/round.h"
#include "mirel/app/tray.h"
#include "mirel/app/window.h"
#include "mirel/config.h"
#include "mirel/store.h"
#include "mirel/sync.h"

namespace mirel::app {
namespace {

constexpr std::chrono::seconds WAKE_INTERVAL{WAKE_INTERVAL_SECS};

// `to` minus `from` in whole seconds, truncated toward zero; a difference beyond the
// range of nanosecond counts (a cached time centuries off) saturates.
std::int64_t whole_seconds_between(Time from, Time to) {
  std::int64_t nanos = 0;
  if (__builtin_sub_overflow(to.time_since_epoch().count(), from.time_since_epoch().count(),
                             &nanos)) {
    return to > from ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
  }
  return nanos / 1'000'000'000;
}

// Every window the fetch computes is there: the seven, "all", and "release" when the
// repository has a latest build.
bool activity_complete(const RepoStats& stats) {
  const auto has = [&stats](std::string_view id) { return stats.recent.contains(std::string(id)); };
  const bool windows = std::all_of(WINDOWS.begin(), WINDOWS.end(),
                                   [&has](const ActivityWindow& window) { return has(window.id); });
  return windows && has(ALL_TIME) && (!stats.latest_build_at || has(SINCE_RELEASE));
}

}  // namespace

PollWaits PollWaits::real() {
  return PollWaits{
      .wait = [](RefreshReceiver& receiver,
                 std::chrono::seconds timeout) { return receiver.wait_for(timeout); },
      .sleep = [](std::chrono::seconds duration) { std::this_thread::sleep_for(duration); },
  };
}

Time first_due_time(const Snapshot& snapshot, Time now, std::int64_t poll_secs) {
  if (snapshot.repos.empty()) return now;
  for (const auto& entry : snapshot.repos) {
    if (entry.stats && !activity_complete(*entry.stats)) return now;
    if (!entry.fetched_at) return now;
  }
  const auto oldest = std::min_element(
      snapshot.repos.begin(), snapshot.repos.end(),
      [](const RepoEntry& a, const RepoEntry& b) { return *a.fetched_at < *b.fetched_at; });
  // A fetch time in the future gives a negative age and counts as fresh.
  if (whole_seconds_between(*oldest->fetched_at, now) < poll_secs) {
    return later_by(*oldest->fetched_at, poll_secs);
  }
  return now;
}

PollLoop::PollLoop(App& app, RefreshReceiver receiver, PollWaits waits)
    : app_(app), receiver_(std::move(receiver)), waits_(std::move(waits)) {
  const std::int64_t poll_secs = minutes_to_secs(app_.state.config.lock()->poll_minutes);
  const auto snapshot = app_.state.snapshot.lock();
  next_due_ = first_due_time(*snapshot, app_.now(), poll_secs);
  // The page reads it with get_snapshot; nothing is published for it.
  snapshot->next_refresh_at = next_due_;
}

void PollLoop::run_pass() {
  reload_config_if_changed();

  if (round_wanted(app_.now())) {
    const std::int64_t delay_secs = run_round(app_);
    last_round_end_ = app_.now();
    next_due_ = later_by(app_.now(), delay_secs);
  } else {
    update_tray_tooltip(app_);
  }

  save_window_state(app_);

  switch (waits_.wait(receiver_, WAKE_INTERVAL)) {
    case RefreshWake::Request:
      woken_by_request_ = true;
      break;
    case RefreshWake::Timeout:
      woken_by_request_ = false;
      break;
    case RefreshWake::Closed:
      waits_.sleep(WAKE_INTERVAL);
      woken_by_request_ = false;
      break;
  }
}

void PollLoop::run_forever() {
  for (;;) run_pass();
}

bool PollLoop::round_wanted(Time now) const {
  if (now >= next_due_) return true;
  if (!woken_by_request_) return false;
  // A request soon after a round is taken without effect.
  return !last_round_end_ || whole_seconds_between(*last_round_end_, now) >= WAKE_INTERVAL_SECS;
}

void PollLoop::reload_config_if_changed() {
  const ConfigStamp stamp = read_config_stamp();
  if (*app_.state.config_stamp.lock() == stamp) return;
  // Stored before the file is read, so a file that fails to load is read again only
  // after it changes once more.
  app_.state.config_stamp.set(stamp);

  auto loaded = load_config();
  if (!loaded) {
    const std::string status = config_error_status(loaded.error());
    // While the program still runs on the built-in defaults because the file never
    // loaded, the error keeps showing past rounds; after a good load the configuration
    // in effect is the user's, and the next round's status replaces the error.
    if (auto still_on_defaults = app_.state.config_error.lock(); *still_on_defaults) {
      *still_on_defaults = status;
    }
    app_.state.snapshot.lock()->error = status;
    publish_snapshot(app_);
    return;
  }
  app_.state.config_error.set(std::nullopt);
  {
    const auto snapshot = app_.state.snapshot.lock();
    sync_repos(*snapshot, loaded->repos);
    snapshot->poll_secs = minutes_to_secs(loaded->poll_minutes);
    snapshot->stale_after_secs = minutes_to_secs(loaded->stale_minutes);
    if (is_config_error_status(snapshot->error)) snapshot->error.reset();
  }
  app_.state.config.set(*loaded);
  // Not waited for: a desktop may ask its user first, and rounds and Refresh Now go on
  // meanwhile; a problem is reported when the desktop answers.
  (void)apply_window_settings(app_, *loaded);
  emit_meta(app_, build_meta(app_));
  publish_snapshot(app_);
}

void poll_loop(App& app, RefreshReceiver receiver) {
  remove_stale_home_temporaries();
  PollLoop(app, std::move(receiver), PollWaits::real()).run_forever();
}

Result<void, std::string> start_poll_thread(std::shared_ptr<App> app, RefreshReceiver receiver) {
  auto held = std::make_shared<RefreshReceiver>(std::move(receiver));
  return start_named_thread("mirel-poller", [app = std::move(app), held = std::move(held)] {
    poll_loop(*app, std::move(*held));
  });
}

}  // namespace mirel::app
